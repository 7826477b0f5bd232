// The driver's sample file, CalibData: "X Y AUX" in decimal, read into a plain
// result that Kivo, txdat doctor and the tests judge and print as they need.
#pragma once

#include <cstdint>
#include <string>

#include "sample_change.h"
#include "tavrix_files.h"

namespace tavrix {

struct SampleRead {
  // What CalibData was. A second name of another file counts as missing:
  // others may write the driver directory, and their files must not become
  // calibration points in a world-readable record.
  FileKind file = FileKind::kMissing;
  std::string why;  // when the file was not read
  bool valid = false;  // x and y converted and both positive
  int32_t x = 0, y = 0;  // as converted, meaningful when valid
  bool has_aux = false;  // the third number converted
  int32_t aux = 0;
  int ends = 0;  // conversions that met the end of the file
  SampleNote note;  // of the file read, when it was read
  bool read() const { return file == FileKind::kRegular; }
};

// Reads CalibData, its links followed under the link rule. Prints nothing.
// Text that is not a number stays unread, so the conversions after it fail
// at the same text, as they would with scanf's "%d %d %d".
SampleRead read_sample();

// The directory CalibData is in (its links followed under the link rule)
// when its file system has no block or no inode left, so that the driver can
// write no new sample there; "" when there is room or it cannot be told.
std::string full_sample_directory();

}  // namespace tavrix
