// Touch capture: glide set-up, the sample reader, and the release itself.
#include "touch.h"

#include <glib.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sample_change.h"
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

enum class Read { kNumber, kEnd, kNotANumber, kOutOfRange };

// One "%d" conversion, without the undefined result of scanf for numbers that
// do not fit: blanks skipped, an optional sign, then the digits.
Read read_decimal(FILE* file, int32_t* value) {
  int ch;
  do ch = getc(file);
  while (ch != EOF && isspace(ch));
  if (ch == EOF) return Read::kEnd;

  bool negative = false;
  if (ch == '-' || ch == '+') {
    negative = ch == '-';
    ch = getc(file);
  }
  if (ch == EOF || !isdigit(ch)) {
    if (ch != EOF) ungetc(ch, file);
    return Read::kNotANumber;
  }
  // Every digit is consumed; the value stops growing once it is out of range.
  const long long limit = negative ? static_cast<long long>(INT32_MAX) + 1 : INT32_MAX;
  long long magnitude = 0;
  for (; ch != EOF && isdigit(ch); ch = getc(file)) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (ch - '0');
  }
  if (ch != EOF) ungetc(ch, file);
  if (magnitude > limit) return Read::kOutOfRange;
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return Read::kNumber;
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
  const int fd = tavrix::open_sample_file();
  if (fd < 0) return false;
  if (note != nullptr) *note = tavrix::note_of(fd);
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    return false;
  }

  int32_t x = 0, y = 0, aux = 0;
  // Text that is not a number stays unread, so the conversions after it fail
  // at the same text, silently, as they would with scanf.
  auto convert = [&](int32_t* into) {
    switch (read_decimal(file, into)) {
      case Read::kNumber:
        return true;
      case Read::kEnd:
        g_print("[Kivo] In file %s, function %s: error or return less than expected data\n", "Kivo",
                "read_tavrix_data");
        return false;
      case Read::kNotANumber:
      case Read::kOutOfRange:
        return false;
    }
    return false;
  };
  const bool have_x = convert(&x);
  const bool have_y = convert(&y);
  if (convert(&aux)) session.aux_code = aux;
  const bool valid = have_x && have_y && x > 0 && y > 0;
  if (valid) {
    *x_out = x;
    *y_out = y;
  }
  fclose(file);
  return valid;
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
