// Touch capture: Kivo's side of the sample reader, and the release itself.
#include "touch.h"

#include <glib.h>

#include "animation.h"
#include "kept_texts.h"
#include "sample_reader.h"
#include "session.h"

void note_touchable_target() { session.touchable_note = tavrix::note_sample_file(); }

bool read_tavrix_data(int32_t* x_out, int32_t* y_out, tavrix::SampleNote* note) {
  const tavrix::SampleRead sample = tavrix::read_sample();
  if (!sample.read()) return false;
  if (note != nullptr) *note = sample.note;
  for (int i = 0; i < sample.ends; ++i) g_print("%s", kept::kSampleEndedEarly);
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
  if (read_tavrix_data(&x, &y, &at_release)) {
    session.raw_x[c] = x;
    session.raw_y[c] = y;
  }
  session.sample_new[c] = tavrix::sample_is_new(session.touchable_note, at_release);
  if (last) finish();
  session.pulse_step = 0;
  return true;
}
