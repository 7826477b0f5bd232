// Reading the driver's sample file: one regular file of its own, three
// decimal conversions without scanf's undefined result for numbers that do
// not fit.
#include "sample_reader.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>

namespace tavrix {
namespace {

enum class Read { kNumber, kEnd, kNotANumber, kOutOfRange };

// One "%d" conversion: blanks skipped, an optional sign, then the digits.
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

SampleRead read_sample() {
  SampleRead sample;
  RegularFile opened = open_regular(system_path(kCalibData));
  if (opened.opened() && opened.st.st_nlink != 1) {
    close(opened.fd);
    opened.fd = -1;
    opened.kind = FileKind::kSecondName;
    opened.why = "a second name of another file";
  }
  sample.file = opened.kind;
  if (!opened.opened()) {
    sample.why = opened.why;
    return sample;
  }
  sample.note = note_of(opened.fd);
  FILE* file = fdopen(opened.fd, "r");
  if (file == nullptr) {
    close(opened.fd);
    sample.file = FileKind::kUnreadable;
    sample.why = "cannot be read";
    return sample;
  }
  auto convert = [&](int32_t* into) {
    const Read read = read_decimal(file, into);
    if (read == Read::kEnd) ++sample.ends;
    return read == Read::kNumber;
  };
  int32_t x = 0, y = 0;
  const bool have_x = convert(&x);
  const bool have_y = convert(&y);
  sample.has_aux = convert(&sample.aux);
  if (!sample.has_aux) sample.aux = 0;
  sample.valid = have_x && have_y && x > 0 && y > 0;
  sample.x = x;
  sample.y = y;
  fclose(file);
  return sample;
}

std::string full_sample_directory() {
  const LinkEnd end = follow_trusted_links(system_path(kCalibData));
  if (!end.ok) return "";
  // The driver writes as root, so the blocks kept for root count as room.
  struct statvfs fs {};
  const bool full = fstatvfs(end.directory_fd, &fs) == 0 && (fs.f_bfree == 0 || (fs.f_files != 0 && fs.f_ffree == 0));
  close(end.directory_fd);
  return full ? directory_of(end.path) : "";
}

}  // namespace tavrix
