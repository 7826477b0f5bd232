// Command line and handshake files of the start-up.
#include "startup.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "calibration_run.h"
#include "kept_texts.h"
#include "layout.h"
#include "tavrix_files.h"

int32_t point_count_from(const char* argument) {
  const long value = strtol(argument, nullptr, 10);
  const bool a_grid = value >= 4 && value <= 25 && grid_side(static_cast<int>(value)) != 0;
  return a_grid ? static_cast<int32_t>(value) : 4;
}

bool take_command_line(CalSession& run, int argc, char** argv) {
  // "--help", "-h", "--version" or "-9" asks for help, never for a calibration
  // of the default count: nothing may be touched before the usage is shown.
  const bool asks_for_help = argc >= 2 && argv[1][0] == '-';
  if ((argc != 2 && argc != 3) || asks_for_help) {
    g_print(kept::kUsage);
    g_print(kept::kUsageExample);
    g_print(kept::kUsageExampleWithFile, tavrix::kDefaultSettings);
    return false;
  }
  run.point_count = point_count_from(argv[1]);
  run.config_path = argc == 3 ? argv[2] : tavrix::system_path(tavrix::kDefaultSettings);
  return true;
}

void remove_calib_flags() { tavrix::end_calibration(); }

void keep_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}

Handshake prepare_handshake_files(tavrix::SampleNote& first_note) {
  // Held until the process ends or the update tool replaces it (the
  // descriptor is close-on-exec).
  static int lock_fd = -1;
  if (lock_fd >= 0) close(lock_fd);  // a second call (the unit tests make several) starts afresh
  tavrix::CalibrationStart start = tavrix::begin_calibration();
  lock_fd = start.lock_fd;
  switch (start.result) {
    case tavrix::Begin::kStarted:
      break;
    case tavrix::Begin::kBusy:
      g_print("[Kivo] another calibration is running\n");
      return Handshake::kBusy;
    case tavrix::Begin::kNoLock:
      fprintf(stderr, "[Kivo] cannot take the run lock %s: %s\n", tavrix::system_path(tavrix::kRunLock).c_str(),
              start.why.c_str());
      return Handshake::kNoLock;
    case tavrix::Begin::kNoCalibStart:
      g_print(kept::kCreateFailed, tavrix::system_path(tavrix::kCalibStart).c_str());
      return Handshake::kNoCalibStart;
  }
  // The first target is touchable from here on.
  first_note = start.note;
  return Handshake::kReady;
}
