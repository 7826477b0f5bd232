// begin_calibration and end_calibration over the lock and flag writers.
#include "calibration_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tavrix_files.h"

namespace tavrix {

CalibrationStart begin_calibration() {
  CalibrationStart start;
  ensure_tavrix_directory();
  std::string why;
  const LockResult lock = lock_calibration(&start.lock, &why);
  if (lock == LockResult::kBusy) {
    start.result = Begin::kBusy;
    return start;
  }
  if (lock == LockResult::kUnavailable) {
    start.result = Begin::kNoLock;
    start.why = why;
    return start;
  }
  // No flag is touched without the lock: a user who cannot make the lock
  // file may still be able to write an old CalibStart of mode 0666. Such a
  // user could not create CalibStart either, and that is what they hear.
  if (lock == LockResult::kNoDirectory) {
    start.why = why;
    return start;
  }
  forget_hand_over(start.lock);
  end_calibration();
  // Noted just before the raise: the driver writes samples only once
  // CalibStart is up, so whatever it writes from then on differs.
  start.note = note_sample_file();
  const RaisedFlag flag = raise_flag(kCalibStart, FlagMode::kAsCreated);
  if (!flag.raised || flag.over_size_limit) {
    // Under a file-size limit that stops two bytes no record can be stored
    // either: such a CalibStart stays no more than one that failed.
    if (flag.raised) end_calibration();
    start.why = flag.why;
    start.result = Begin::kNoCalibStart;
    return start;
  }
  // A full driver directory: the driver looks only at whether the flag
  // exists, and the settings file may live elsewhere, so the run goes on.
  start.empty_flag_why = flag.why;
  start.result = Begin::kStarted;
  return start;
}

void end_calibration() {
  for (const char* flag : {kCalibOk, kCalibStart}) {
    const std::string path = system_path(flag);
    // The name itself, not what it leads to: a dangling link goes as well.
    if (faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) remove(path.c_str());
  }
}

void note_hand_over(const RunLock& lock) {
  if (lock.fd < 0) return;
  if (pwrite(lock.fd, kHandedOver, sizeof kHandedOver - 1, 0) < 0) {
    // Only the doctor's later look misses it; the hand-over itself goes on.
  }
}

void forget_hand_over(const RunLock& lock) {
  if (lock.fd >= 0 && ftruncate(lock.fd, 0) != 0) {
    // A note that stays is told apart by the doctor through CalibOK's absence.
  }
}

HandOver handed_over() {
  const RegularFile file = open_regular(system_path(kRunLock));
  if (!file.opened()) return file.kind == FileKind::kMissing ? HandOver::kNotNoted : HandOver::kUnknown;
  char text[sizeof kHandedOver] = {};
  const ssize_t n = pread(file.fd, text, sizeof text - 1, 0);
  close(file.fd);
  if (n < 0) return HandOver::kUnknown;
  const bool noted =
      n == static_cast<ssize_t>(sizeof kHandedOver - 1) && memcmp(text, kHandedOver, sizeof kHandedOver - 1) == 0;
  return noted ? HandOver::kNoted : HandOver::kNotNoted;
}

}  // namespace tavrix
