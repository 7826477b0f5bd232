// Touch capture: glide set-up, Kivo's side of the sample reader, and the
// release itself.
#include "touch.h"

#include <glib.h>

#include <cstdlib>

#include "sample_reader.h"
#include "session.h"

namespace {

// One axis of the glide: the distance is eased, then truncated, then applied
// in the axis' direction, so both directions cover the same distances.
void ease_axis(int32_t from, int32_t to, int32_t path[kGlideFrames + 1]) {
  const int32_t distance = std::abs(to - from);
  const int32_t direction = to < from ? -1 : 1;
  path[0] = from;
  for (int i = 1; i < kGlideFrames; ++i) path[i] = from + direction * ((ease_percent[i] * distance) / 100);
  path[kGlideFrames] = to;
}

}  // namespace

void note_touchable_target() { session.touchable_note = tavrix::note_sample_file(); }

void start_glide(int from) {
  ease_axis(session.target_x[from], session.target_x[from + 1], session.glide_x);
  ease_axis(session.target_y[from], session.target_y[from + 1], session.glide_y);
  session.glide_active = true;
  session.glide_step = 1;
}

bool read_tavrix_data(int32_t* x_out, int32_t* y_out, tavrix::SampleNote* note) {
  const tavrix::SampleRead sample = tavrix::read_sample();
  if (!sample.read()) return false;
  if (note != nullptr) *note = sample.note;
  for (int i = 0; i < sample.ends; ++i) g_print("%s", tavrix::kSampleEndedEarly);
  if (sample.has_aux) session.aux_code = sample.aux;
  if (sample.valid) {
    *x_out = sample.x;
    *y_out = sample.y;
  }
  return sample.valid;
}

bool take_release(void (*finish)()) {
  if (session.glide_active) return false;
  const int c = session.current_point;
  const bool last = c >= session.point_count - 1;
  // The glide starts whatever the sample: a missed touch still moves the run on.
  if (!last) start_glide(c);

  int32_t x = 0, y = 0;
  tavrix::SampleNote at_release;
  read_tavrix_data(&x, &y, &at_release);
  if (x != 0 && y != 0) {
    session.raw_x[c] = x;
    session.raw_y[c] = y;
  }
  session.sample_new[c] = tavrix::sample_is_new(session.touchable_note, at_release);
  if (last) finish();
  session.pulse_step = 0;
  return true;
}
