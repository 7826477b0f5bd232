// begin_calibration and end_calibration over the lock and flag writers.
#include "calibration_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace tavrix
