// Whether the driver wrote CalibData since a moment: a note of what the file
// was then, compared with what it is at the release, by change, not by clock.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace tavrix {

// What CalibData was when a target became touchable, or what a release read.
struct SampleNote {
  bool present = false;  // a file the sample reader takes was there
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  std::string content;  // its first kNoteBytes bytes
};

// More than a sample file ever holds; beyond it the size still tells.
inline constexpr size_t kNoteBytes = 4096;

// The note of an open sample file; the file offset is left where it was.
SampleNote note_of(int fd);

// The note of CalibData as it is now: read_sample's, so not present when the
// reader would not take the file.
SampleNote note_sample_file();

// The one freshness judgement: a sample is new for a target only when the
// file read at the release differs from the note taken when the target became
// touchable in its inode, size, modification time or content. A file that
// appeared since counts as new; one that is gone holds no sample.
bool sample_is_new(const SampleNote& when_touchable, const SampleNote& at_release);

}  // namespace tavrix
