// Whether a sample is new for its target: the note of CalibData when the
// target became touchable against the file read at the release.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sample_change.h"
#include "tavrix_files.h"
#include "driver_root.h"
#include "files.h"

namespace {

using tavrix::SampleNote;

SampleNote note(ino_t inode, off_t size, time_t seconds, long nanoseconds, const char* content) {
  SampleNote n;
  n.present = true;
  n.device = 8;
  n.inode = inode;
  n.size = size;
  n.modified = {seconds, nanoseconds};
  n.content = content;
  return n;
}

TEST(SampleIsNew, AnyChangeCountsAndNoChangeIsRefusedWhateverTheClock) {
  const SampleNote before = note(12, 12, 100, 0, "1000 4000 1\n");
  struct ChangeCase {
    const char* name;
    SampleNote at_release;
    bool is_new;
  };
  SampleNote missing;
  SampleNote other_device = before;
  other_device.device = 9;
  const ChangeCase cases[] = {
      {"the very same file", before, false},
      // A second-granular file system: rewritten in place within the second.
      {"new content, same size, inode and second", note(12, 12, 100, 0, "1101 4203 1\n"), true},
      {"a new inode (written beside and renamed)", note(13, 12, 100, 0, "1000 4000 1\n"), true},
      {"a new size", note(12, 13, 100, 0, "1000 4000 1 \n"), true},
      {"a new time only (the same point written again)", note(12, 12, 100, 1, "1000 4000 1\n"), true},
      {"an earlier time is a change too", note(12, 12, 99, 0, "1000 4000 1\n"), true},
      {"another file system", other_device, true},
      {"gone at the release", missing, false},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(tavrix::sample_is_new(before, c.at_release), c.is_new) << c.name;
  }
  EXPECT_TRUE(tavrix::sample_is_new(missing, before)) << "a file that appeared since is new";
  EXPECT_FALSE(tavrix::sample_is_new(missing, missing));
}

class SampleNoteTest : public ::testing::Test {
 protected:
  std::string sample_path() const { return root / "etc/tavrix/CalibData"; }
  DriverRoot root;
};

TEST_F(SampleNoteTest, NotesWhatTheReaderWouldTakeAndOnlyThat) {
  EXPECT_FALSE(tavrix::note_sample_file().present) << "no file yet";
  ASSERT_TRUE(write_file(sample_path(), "1000 4000 1\n"));
  const SampleNote first = tavrix::note_sample_file();
  struct stat st {};
  ASSERT_EQ(stat(sample_path().c_str(), &st), 0);
  EXPECT_TRUE(first.present);
  EXPECT_EQ(first.inode, st.st_ino);
  EXPECT_EQ(first.size, 12);
  EXPECT_EQ(first.content, "1000 4000 1\n");
  EXPECT_FALSE(tavrix::sample_is_new(first, tavrix::note_sample_file()));

  // Rewritten in place with the same size and its old time put back, as a
  // coarse clock would show it: the content still tells.
  ASSERT_TRUE(write_file(sample_path(), "1101 4203 1\n"));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, sample_path().c_str(), times, 0), 0);
  EXPECT_TRUE(tavrix::sample_is_new(first, tavrix::note_sample_file()));

  // What the reader refuses is noted as missing: a FIFO would block it.
  ASSERT_EQ(unlink(sample_path().c_str()), 0);
  ASSERT_EQ(mkfifo(sample_path().c_str(), 0644), 0);
  EXPECT_FALSE(tavrix::note_sample_file().present);
}

}  // namespace
