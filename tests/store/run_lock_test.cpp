// The run lock: who can open its file, one holder at a time, and what a probe sees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tavrix_files.h"
#include "files.h"

namespace {

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "etc/tavrix");
    tavrix::set_file_root_for_testing(root.path());
  }
  void TearDown() override { tavrix::set_file_root_for_testing(""); }
  std::string lock_path() const { return root / "etc/tavrix/kivo.lock"; }
  TempDir root;
};

TEST_F(RunLockTest, TheFileIsOpenOnlyToThoseWhoMayWriteTheDirectory) {
  struct ModeCase {
    mode_t directory;
    int left_before;  // a lock file from earlier with this mode, -1 for none
    int lock_file;
  };
  const ModeCase cases[] = {
      {0755, -1, 0600}, {0775, -1, 0660}, {0777, -1, 0666}, {0755, 0644, 0600}, {0770, 0666, 0660},
  };
  const mode_t umask_before = umask(022);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.directory << " " << c.left_before);
    unlink(lock_path().c_str());
    if (c.left_before >= 0) {
      ASSERT_TRUE(write_file(lock_path(), ""));
      chmod(lock_path().c_str(), static_cast<mode_t>(c.left_before));
    }
    chmod((root / "etc/tavrix").c_str(), c.directory);
    tavrix::RunLock lock;
    ASSERT_EQ(tavrix::lock_calibration(&lock), tavrix::LockResult::kLocked);
    EXPECT_EQ(file_mode(lock_path()), c.lock_file);
    tavrix::release_run_lock(lock);
  }
  umask(umask_before);
}

// A new file is born with the caller's group: judged before it had the
// directory's, it was "another group" and replaced until the tries ran out.
TEST_F(RunLockTest, ANewFileInADirectoryOfAnotherGroupGetsThatGroupBeforeItIsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory another group";
  constexpr gid_t kKioskGroup = 1235;
  ASSERT_EQ(chown((root / "etc/tavrix").c_str(), 0, kKioskGroup), 0);
  chmod((root / "etc/tavrix").c_str(), 0775);
  for (const mode_t mask : {022, 002, 077}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    unlink(lock_path().c_str());
    const mode_t before = umask(mask);
    tavrix::RunLock lock;
    std::string why;
    EXPECT_EQ(tavrix::lock_calibration(&lock, &why), tavrix::LockResult::kLocked) << why;
    umask(before);
    struct stat st {};
    ASSERT_EQ(stat(lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, kKioskGroup);
    tavrix::release_run_lock(lock);
  }
}

TEST_F(RunLockTest, OneHolderAtATimeAndAProbeOnlyLooks) {
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kLocked);
  EXPECT_FALSE(exists(lock_path())) << "the probe created the lock file";
  tavrix::RunLock first, second;
  ASSERT_EQ(tavrix::lock_calibration(&first), tavrix::LockResult::kLocked);
  EXPECT_EQ(tavrix::lock_calibration(&second), tavrix::LockResult::kBusy);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kBusy);
  tavrix::release_run_lock(first);  // the lock goes with its holder
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kLocked);
  ASSERT_EQ(tavrix::lock_calibration(&second), tavrix::LockResult::kLocked);
  tavrix::release_run_lock(second);
}

TEST_F(RunLockTest, ASecondNameOfAnotherFileKeepsThatFilesMode) {
  const std::string other = root / "other-file";
  ASSERT_TRUE(write_file(other, "theirs"));
  chmod(other.c_str(), 0644);
  ASSERT_EQ(link(other.c_str(), lock_path().c_str()), 0);
  chmod((root / "etc/tavrix").c_str(), 0755);
  tavrix::RunLock lock;
  EXPECT_EQ(tavrix::lock_calibration(&lock), tavrix::LockResult::kLocked);
  tavrix::release_run_lock(lock);
  EXPECT_EQ(file_mode(other), 0644);
  EXPECT_EQ(read_file(other), "theirs");
}

}  // namespace
