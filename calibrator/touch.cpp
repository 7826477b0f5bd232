// Touch capture: the sample reader and the release itself.
#include "touch.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "animation.h"
#include "kept_texts.h"
#include "session.h"
#include "tavrix_files.h"

namespace {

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

// A sample file that is not a regular file counts as missing: a FIFO or a
// device would block the main loop. So does one behind a link that neither
// root nor this process owns, and one that is a second name of another file:
// others may write the driver directory, and their files must not become
// calibration points in a world-readable record.
FILE* open_sample_file(struct timespec* modified) {
  const tavrix::LinkEnd end = tavrix::follow_trusted_links(tavrix::system_path(tavrix::kCalibData));
  if (!end.ok) return nullptr;
  const int fd = open(end.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  if (modified != nullptr) *modified = st.st_mtim;
  return file;
}

}  // namespace

bool read_tavrix_data(int32_t* x_out, int32_t* y_out, struct timespec* modified) {
  FILE* file = open_sample_file(modified);
  if (file == nullptr) return false;

  int32_t x = 0, y = 0, aux = 0;
  // Text that is not a number stays unread, so the conversions after it fail
  // at the same text, silently, as they would with scanf.
  auto convert = [&](int32_t* into) {
    switch (read_decimal(file, into)) {
      case Read::kNumber:
        return true;
      case Read::kEnd:
        g_print(kept::kShortSample, "Kivo", "read_tavrix_data");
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

bool written_since(const struct timespec& modified, const struct timespec& since) {
  return modified.tv_sec != since.tv_sec ? modified.tv_sec > since.tv_sec : modified.tv_nsec >= since.tv_nsec;
}

bool take_release(void (*finish)()) {
  if (session.glide_active) return false;
  const int c = session.current_point;
  const bool last = c >= session.point_count - 1;
  // The glide starts whatever the sample: a missed touch still moves the run on.
  if (!last) start_glide(c);

  int32_t x = 0, y = 0;
  struct timespec modified {};
  read_tavrix_data(&x, &y, &modified);
  if (x != 0 && y != 0) {
    session.raw_x[c] = x;
    session.raw_y[c] = y;
  }
  if (c == 0) session.first_sample_time = modified;
  if (last) finish();
  session.pulse_step = 0;
  return true;
}
