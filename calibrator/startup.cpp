// Command line and handshake files of the start-up.
#include "startup.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calibration_run.h"
#include "idle_limit.h"
#include "kept_texts.h"
#include "kivo_voice.h"
#include "launcher_lines.h"
#include "layout.h"
#include "tavrix_files.h"

int32_t point_count_from(const char* argument) {
  const long value = strtol(argument, nullptr, 10);
  const bool a_grid = value >= 4 && value <= 25 && grid_side(static_cast<int>(value)) != 0;
  return a_grid ? static_cast<int32_t>(value) : 4;
}

namespace {

void print_usage() {
  g_print(kept::kUsage);
  g_print(kept::kUsageExample);
  g_print(kept::kUsageExampleWithFile, tavrix::kDefaultSettings);
}

CommandLine unknown_option(const char* option) {
  say("unknown option \"%s\"\n", option);
  print_usage();
  return CommandLine::kBadOption;
}

// --help, -h and --version are answered wherever they stand.
CommandLine answer_of(const std::string& option) {
  if (option == "--help" || option == "-h") return CommandLine::kHelp;
  if (option == "--version") return CommandLine::kVersion;
  return CommandLine::kRun;
}

}  // namespace

CommandLine take_command_line(CalSession& run, int argc, char** argv, const Invoker& invoker) {
  int first = 1;
  for (; first < argc; ++first) {
    const std::string option = argv[first];
    if (answer_of(option) != CommandLine::kRun) return answer_of(option);
    if (option == "--guide") {
      run.options.guide = true;
      continue;
    }
    std::string value;
    if (option.rfind("--timeout=", 0) == 0) {
      value = option.substr(strlen("--timeout="));
    } else if (option == "--timeout") {
      if (first + 1 == argc) {
        say("--timeout needs a number of seconds\n");
        return CommandLine::kBadOption;
      }
      value = argv[++first];
    } else {
      break;  // the arguments proper
    }
    if (!idle_seconds(value, &run.options.idle_limit_seconds)) {
      say("--timeout takes whole seconds from 1 to %d, not \"%s\"\n", kLongestIdleSeconds, value.c_str());
      return CommandLine::kBadOption;
    }
  }
  const int count = argc - first + 1;  // what is left, as argc counts it
  char** args = argv + first - 1;
  if (count != 2 && count != 3) {
    print_usage();
    return CommandLine::kUsageShown;
  }
  // A toolkit option counts as an argument, but it is neither a count nor,
  // for root, a file to write.
  for (int i = 1; i < count; ++i) {
    if (args[i][0] != '-') continue;
    const std::string option = args[i];
    if (answer_of(option) != CommandLine::kRun) return answer_of(option);
    if (option == "--guide" || option == "--timeout" || option.rfind("--timeout=", 0) == 0) {
      say("%s goes before the point count\n", option.c_str());
      print_usage();
      return CommandLine::kBadOption;
    }
    return unknown_option(args[i]);
  }
  const std::string path = count == 3 ? args[2] : tavrix::system_path(tavrix::kDefaultSettings);
  const std::string directory = tavrix::system_path(tavrix::kDirectory);
  if (invoker.other_user && !path_inside(path, directory)) {
    say("calibrating for uid %s: the settings file must be in %s, not %s\n", invoker.uid.c_str(), directory.c_str(),
        path.c_str());
    return CommandLine::kRefused;
  }
  // What the text allows, the walk may not: before any touch, not after the last.
  const std::string refusal = invoker.other_user ? refusal_of_settings_path(path) : "";
  if (!refusal.empty()) {
    say("calibrating for uid %s: cannot use %s: %s\n", invoker.uid.c_str(), path.c_str(), refusal.c_str());
    return CommandLine::kRefused;
  }
  run.options.point_count = point_count_from(args[1]);
  // The count stays as the driver tools always took it; the person is told.
  if (strtol(args[1], nullptr, 10) != run.options.point_count)
    say("%s is not 4, 9, 16 or 25: calibrating %d points\n", args[1], run.options.point_count);
  run.options.config_path = path;
  run.options.confined = invoker.other_user;
  return CommandLine::kRun;
}

void print_help() {
  print_usage();
  g_print(
      "Options, before the point count:\n"
      "  --guide             one line on the screen says which target to touch\n"
      "  --timeout SECONDS   end unsaved, status 1, when nobody touches for this long (1 to %d)\n"
      "  --help, -h          this text\n"
      "  --version           Kivo's version\n"
      "Run for another user (pkexec, sudo), the settings file must be in %s.\n"
      "Exit status: 0 stored, cancelled or this text; 1 not stored; 2 usage error;\n"
      "3 stored, but a step after the store failed; 128 plus the signal that stopped it;\n"
      "255 another calibration runs or CalibStart cannot be made.\n",
      kLongestIdleSeconds, tavrix::kDirectory);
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

constexpr rlim_t kMiB = 1024 * 1024;
// What the threads of a run get, as under the usual 8 MiB stack limit.
constexpr rlim_t kRunStack = 8 * kMiB;

struct RunLimit {
  int resource;
  const char* what;  // as the refusal names it
  const char* unit;
  rlim_t need;        // at least this for a run; RLIM_INFINITY: no limit
  bool refuse_below;  // whether a run that cannot have `need` is refused
};

const RunLimit kRunLimits[] = {
    {RLIMIT_AS, "address space", "bytes", RLIM_INFINITY, true},
    {RLIMIT_DATA, "data", "bytes", RLIM_INFINITY, true},
    {RLIMIT_STACK, "stack", "bytes", kRunStack, true},
    {RLIMIT_NOFILE, "open files", "files", 1024, true},
    {RLIMIT_FSIZE, "file size", "bytes", RLIM_INFINITY, true},
    {RLIMIT_CPU, "CPU time", "seconds", RLIM_INFINITY, true},
    {RLIMIT_NPROC, "processes", "processes", RLIM_INFINITY, false},
    {RLIMIT_MEMLOCK, "locked memory", "bytes", RLIM_INFINITY, false},
};

// glibc sized the threads' default stack by the stack limit at start.
void give_threads_a_run_stack() {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attributes, &size) == 0 && size < kRunStack &&
      pthread_attr_setstacksize(&attributes, kRunStack) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

bool lift_run_limits() {
  if (geteuid() != 0) return true;
  for (const RunLimit& limit : kRunLimits) {
    struct rlimit now {};
    if (getrlimit(limit.resource, &now) != 0) continue;
    struct rlimit lifted = now;
    if (lifted.rlim_cur < limit.need) lifted.rlim_cur = limit.need;
    if (lifted.rlim_max < lifted.rlim_cur) lifted.rlim_max = lifted.rlim_cur;
    if (lifted.rlim_cur == now.rlim_cur && lifted.rlim_max == now.rlim_max) continue;
    if (setrlimit(limit.resource, &lifted) == 0) continue;
    const int error = errno;
    // Without the right to raise a hard limit, the soft one still reaches it.
    const struct rlimit within = {now.rlim_max, now.rlim_max};
    setrlimit(limit.resource, &within);
    if (!limit.refuse_below || within.rlim_cur >= limit.need) continue;
    // Not through stderr's stream, which formats an unbuffered line in 8 KiB
    // of stack: under a 16 KiB stack limit that alone ends the process. Nor
    // may a file-size limit on a redirected stderr end it by its signal.
    signal(SIGXFSZ, SIG_IGN);
    say_without_stdio("cannot raise the limit on %s (%llu %s): %s\n", limit.what,
                      static_cast<unsigned long long>(now.rlim_max), limit.unit, strerror(error));
    return false;
  }
  give_threads_a_run_stack();
  return true;
}

namespace {

// The line after a refusal of a user who may not write the driver directory
// (or, when it is missing, the directory that would hold it): the advice
// txdat doctor gives. Root, or a read-only or misplaced directory that root
// could not write either, hears nothing more.
void say_if_root_is_needed(Say say_line) {
  if (geteuid() == 0) return;
  const std::string dir = tavrix::system_path(tavrix::kDirectory);
  std::string denied = dir;
  int writable = faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS);
  if (writable != 0 && errno == ENOENT) {
    denied = tavrix::directory_of(dir);
    writable = faccessat(AT_FDCWD, denied.c_str(), W_OK, AT_EACCESS);
  }
  if (writable == 0 || (errno != EACCES && errno != EPERM)) return;
  say_line("uid %u may not write %s: run Kivo as root\n", static_cast<unsigned>(geteuid()), denied.c_str());
}

}  // namespace

Handshake prepare_handshake_files(tavrix::RunLock& lock, tavrix::SampleNote& first_note) {
  tavrix::release_run_lock(lock);  // a second call (the unit tests make several) starts afresh
  tavrix::CalibrationStart start = tavrix::begin_calibration();
  lock = start.lock;
  switch (start.result) {
    case tavrix::Begin::kStarted:
      break;
    case tavrix::Begin::kBusy:
      say_out("%s", launcher_lines::kBusy);
      return Handshake::kBusy;
    case tavrix::Begin::kNoLock:
      say("cannot take the run lock %s: %s\n", tavrix::system_path(tavrix::kRunLock).c_str(), start.why.c_str());
      say_if_root_is_needed(say);
      return Handshake::kNoLock;
    case tavrix::Begin::kNoCalibStart:
      g_print(kept::kCreateFailed, tavrix::system_path(tavrix::kCalibStart).c_str());
      say_if_root_is_needed(say_out);
      return Handshake::kNoCalibStart;
  }
  // The driver takes the empty flag all the same; what filled its directory
  // may keep it from writing samples, which the refused touch then names.
  if (!start.empty_flag_why.empty()) {
    say("warning: %s was raised empty: %s\n", tavrix::system_path(tavrix::kCalibStart).c_str(),
        start.empty_flag_why.c_str());
  }
  // The first target is touchable from here on.
  first_note = start.note;
  return Handshake::kReady;
}
