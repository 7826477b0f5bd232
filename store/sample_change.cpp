// The note of CalibData and the judgement whether a sample is new for its target.
#include "sample_change.h"

#include <sys/stat.h>
#include <vector>

#include "sample_reader.h"
#include "tavrix_files.h"

namespace tavrix {

SampleNote note_of(int fd) {
  SampleNote note;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return note;
  note.present = true;
  note.device = st.st_dev;
  note.inode = st.st_ino;
  note.size = st.st_size;
  note.modified = st.st_mtim;
  std::vector<char> bytes(kNoteBytes);
  int error = 0;  // what arrived before it is the note
  const size_t have = tavrix::read_all_at(fd, bytes.data(), bytes.size(), 0, &error);
  note.content.assign(bytes.data(), have);
  return note;
}

SampleNote note_sample_file() { return read_sample().note; }

bool sample_is_new(const SampleNote& when_touchable, const SampleNote& at_release) {
  if (!at_release.present) return false;
  if (!when_touchable.present) return true;
  // One difference is enough. A driver that writes the same "812 2040 0" again leaves size and
  // content equal, so only the inode or the time can tell.
  return at_release.device != when_touchable.device || at_release.inode != when_touchable.inode ||
         at_release.size != when_touchable.size ||
         at_release.modified.tv_sec != when_touchable.modified.tv_sec ||
         at_release.modified.tv_nsec != when_touchable.modified.tv_nsec ||
         at_release.content != when_touchable.content;
}

}  // namespace tavrix
