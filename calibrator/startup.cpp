// Command line and handshake files of the start-up.
#include "startup.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calibration_run.h"
#include "idle_limit.h"
#include "kept_texts.h"
#include "layout.h"
#include "tavrix_files.h"

int32_t point_count_from(const char* argument) {
  const long value = strtol(argument, nullptr, 10);
  const bool a_grid = value >= 4 && value <= 25 && grid_side(static_cast<int>(value)) != 0;
  return a_grid ? static_cast<int32_t>(value) : 4;
}

CommandLine take_command_line(CalSession& run, int argc, char** argv) {
  int first = 1;
  for (; first < argc; ++first) {
    const std::string option = argv[first];
    if (option == "--guide") {
      run.guide = true;
      continue;
    }
    std::string value;
    if (option.rfind("--timeout=", 0) == 0) {
      value = option.substr(strlen("--timeout="));
    } else if (option == "--timeout") {
      if (first + 1 == argc) {
        fprintf(stderr, "[Kivo] --timeout needs a number of seconds\n");
        return CommandLine::kBadOption;
      }
      value = argv[++first];
    } else {
      break;  // the arguments proper, or something to show the usage for
    }
    if (!idle_seconds(value, &run.idle_limit_seconds)) {
      fprintf(stderr, "[Kivo] --timeout takes whole seconds from 1 to %d, not \"%s\"\n", kLongestIdleSeconds,
              value.c_str());
      return CommandLine::kBadOption;
    }
  }
  const int count = argc - first + 1;  // what is left, as argc counts it
  char** args = argv + first - 1;
  // "--help", "-h", "--version" or "-9" asks for help, never for a calibration
  // of the default count: nothing may be touched before the usage is shown.
  const bool asks_for_help = count >= 2 && args[1][0] == '-';
  if ((count != 2 && count != 3) || asks_for_help) {
    g_print(kept::kUsage);
    g_print(kept::kUsageExample);
    g_print(kept::kUsageExampleWithFile, tavrix::kDefaultSettings);
    return CommandLine::kUsageShown;
  }
  run.point_count = point_count_from(args[1]);
  run.config_path = count == 3 ? args[2] : tavrix::system_path(tavrix::kDefaultSettings);
  return CommandLine::kRun;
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

namespace {

// The line after a refusal of a user who may not write the driver directory
// (or, when it is missing, the directory that would hold it): the advice
// txdat doctor gives. Root, or a read-only or misplaced directory that root
// could not write either, hears nothing more.
void say_if_root_is_needed(FILE* stream) {
  if (geteuid() == 0) return;
  const std::string dir = tavrix::system_path(tavrix::kDirectory);
  std::string denied = dir;
  int writable = faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS);
  if (writable != 0 && errno == ENOENT) {
    denied = tavrix::directory_of(dir);
    writable = faccessat(AT_FDCWD, denied.c_str(), W_OK, AT_EACCESS);
  }
  if (writable == 0 || (errno != EACCES && errno != EPERM)) return;
  fprintf(stream, "[Kivo] uid %u may not write %s: run Kivo as root\n", static_cast<unsigned>(geteuid()),
          denied.c_str());
}

}  // namespace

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
      say_if_root_is_needed(stderr);
      return Handshake::kNoLock;
    case tavrix::Begin::kNoCalibStart:
      g_print(kept::kCreateFailed, tavrix::system_path(tavrix::kCalibStart).c_str());
      say_if_root_is_needed(stdout);
      return Handshake::kNoCalibStart;
  }
  // The first target is touchable from here on.
  first_note = start.note;
  return Handshake::kReady;
}
