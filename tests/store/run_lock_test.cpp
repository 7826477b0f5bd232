// The run lock: who can open its file, one holder at a time, and what a probe sees.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tavrix_files.h"
#include "driver_root.h"
#include "files.h"

namespace tavrix {
void PrintTo(LockResult result, std::ostream* out) {
  const char* names[] = {"kLocked", "kBusy", "kNoDirectory", "kUnavailable"};
  *out << names[static_cast<int>(result)];
}
}  // namespace tavrix

namespace {

constexpr uid_t kNobody = 65534;

// A process of "nobody" (gid nogroup) that creates `path`, locks it, and
// holds the lock until the test ends.
class NobodysLock {
 public:
  explicit NobodysLock(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(hold_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold_[1]);
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
      if (hold_write_lock(path) < 0) _exit(4);
      if (write(ready[1], "L", 1) != 1) _exit(5);
      char byte;
      while (read(hold_[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold_[0]);
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~NobodysLock() {
    close(hold_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  int hold_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

class RunLockTest : public ::testing::Test {
 protected:
  std::string lock_path() const { return root / "etc/tavrix/kivo.lock"; }
  DriverRoot root;
};

// A lock file left from before that opens to more than the directory lets
// write now is replaced: whoever opened it then and holds a lock on it holds
// no run out.
TEST_F(RunLockTest, TheFileIsOpenOnlyToThoseWhoMayWriteTheDirectory) {
  struct ModeCase {
    mode_t directory;
    int left_before;  // a lock file from earlier with this mode, held by its opener; -1 for none
    int lock_file;
  };
  const ModeCase cases[] = {
      {0755, -1, 0600},
      {0775, -1, 0660},
      {0777, -1, 0666},
      {0755, 0644, 0600},
      {0770, 0666, 0660},
      // Open to the directory's group, which may no longer write there.
      {0755, 0660, 0600},
  };
  const mode_t umask_before = umask(022);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.directory << " " << c.left_before);
    unlink(lock_path().c_str());
    int earlier_opener = -1;
    if (c.left_before >= 0) {
      ASSERT_TRUE(write_file(lock_path(), ""));
      chmod(lock_path().c_str(), static_cast<mode_t>(c.left_before));
      earlier_opener = hold_write_lock(lock_path());
      ASSERT_GE(earlier_opener, 0);
    }
    chmod((root / "etc/tavrix").c_str(), c.directory);
    tavrix::RunLock lock;
    ASSERT_EQ(tavrix::lock_calibration(&lock), tavrix::LockResult::kLocked);
    EXPECT_EQ(file_mode(lock_path()), c.lock_file);
    tavrix::release_run_lock(lock);
    if (earlier_opener >= 0) close(earlier_opener);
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
  // From a probe, kLocked means that the lock could be had, not that the caller now holds it.
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kLocked);
  EXPECT_FALSE(exists(lock_path())) << "the probe created the lock file";
  tavrix::RunLock first, second;
  ASSERT_EQ(tavrix::lock_calibration(&first), tavrix::LockResult::kLocked);
  // Both attempts come from one process, so the lock has to exclude a second opening and not just
  // another process.
  EXPECT_EQ(tavrix::lock_calibration(&second), tavrix::LockResult::kBusy);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kBusy);
  tavrix::release_run_lock(first);  // the lock goes with its holder
  EXPECT_EQ(tavrix::probe_calibration_lock(), tavrix::LockResult::kLocked);
  // Succeeds right after a probe, which shows that the probe kept nothing.
  ASSERT_EQ(tavrix::lock_calibration(&second), tavrix::LockResult::kLocked);
  tavrix::release_run_lock(second);
}

// A second name of another file is replaced, so that file keeps its mode
// and group, also where they would fit the lock as they are.
TEST_F(RunLockTest, ASecondNameOfAnotherFileKeepsThatFilesMode) {
  struct SecondNameCase {
    const char* name;
    mode_t file_mode;
    mode_t directory;
    gid_t directory_group;
  };
  const SecondNameCase cases[] = {
      {"wider_than_the_lock", 0644, 0755, 0},
      // Set-group-ID, as a directory shared by a group is, so new files take its group.
      {"roots_0600_file_in_a_directory_of_another_group", 0600, 02775, kNobody},
  };
  const std::string other = root / "other-file";
  const std::string dir = root / "etc/tavrix";
  for (const SecondNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(lock_path().c_str());
    ASSERT_TRUE(write_file(other, "theirs", c.file_mode));
    ASSERT_EQ(chown(other.c_str(), 0, 0), 0);
    ASSERT_EQ(link(other.c_str(), lock_path().c_str()), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, c.directory_group), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.directory), 0);
    tavrix::RunLock lock;
    std::string why;
    EXPECT_EQ(tavrix::lock_calibration(&lock, &why), tavrix::LockResult::kLocked) << why;
    tavrix::release_run_lock(lock);
    struct stat st {};
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(file_mode(other), static_cast<int>(c.file_mode)) << std::oct << "mode 0" << file_mode(other);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_nlink, 1u) << "the lock is still a second name of the file";
    EXPECT_EQ(read_file(other), "theirs");
  }
}

// Root's runs first lock /run/kivo.lock, but only where root alone may write
// /run: a group or everyone who may write there could plant that file and
// hold every calibration out. Then the driver directory's lock is the lock.
TEST_F(RunLockTest, RootsLockIsPassedOverWhereOthersMayWriteItsDirectory) {
  struct RunDirectoryCase {
    const char* name;
    mode_t mode;
  };
  const RunDirectoryCase cases[] = {
      {"group_writable", 0775},
      {"world_writable", 01777},
  };
  if (geteuid() != 0) GTEST_SKIP() << "root's lock is only for root";
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);  // nobody reaches run/ through it
  const std::string run = root / "run";
  for (const RunDirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(run);
    ASSERT_TRUE(make_dirs(run, c.mode));
    ASSERT_EQ(chown(run.c_str(), 0, kNobody), 0);
    ASSERT_EQ(chmod(run.c_str(), c.mode), 0);
    const NobodysLock planted(run + "/kivo.lock");
    ASSERT_TRUE(planted.held());
    tavrix::RunLock lock;
    EXPECT_EQ(tavrix::lock_calibration(&lock), tavrix::LockResult::kLocked);
    EXPECT_GE(lock.fd, 0);
    EXPECT_EQ(lock.root_fd, -1);
    tavrix::release_run_lock(lock);
  }
}

}  // namespace
