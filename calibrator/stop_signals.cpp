// The stop-signal handler and its two forms, start-up and noting.
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "run_messages.h"
#include "tavrix_files.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t noting = 0;
volatile sig_atomic_t calib_start_ours = 0;
volatile sig_atomic_t first_signal = 0;
int wake_fd = -1;
// Made before the handler exists: the handler itself may not allocate.
char calib_start_path[4096];
// Static storage starts as zeros and at most 127 bytes are copied into each line, so strlen in the
// handler always finds an end.
char stop_lines[sizeof kStopSignals / sizeof kStopSignals[0]][128];

void on_stop_signal(int signal_number) {
  if (noting == 0) {
    if (calib_start_ours != 0) unlink(calib_start_path);
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
      if (kStopSignals[i] == signal_number && write(STDERR_FILENO, stop_lines[i], strlen(stop_lines[i])) < 0) {
        // nowhere left to say it
      }
    }
    // _exit runs no atexit handlers and flushes no stdio buffers, which may be half changed where
    // the signal struck. SIGTERM, which is 15, gives 128 + 15 = 143.
    _exit(kExitSignalBase + signal_number);
  }
  if (first_signal == 0) first_signal = signal_number;
  // write may change errno, and the interrupted code may be about to read its own.
  const int saved = errno;
  if (wake_fd >= 0) {
    const char byte = 0;
    if (write(wake_fd, &byte, 1) < 0) {
      // a full pipe already wakes the loop
    }
  }
  errno = saved;
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void end_on_stop_signals_at_startup() {
  // The path and the lines are filled in before sigaction, because the handler may run as soon as
  // it is installed.
  const std::string path = tavrix::system_path(tavrix::kCalibStart);
  strncpy(calib_start_path, path.c_str(), sizeof calib_start_path - 1);
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    strncpy(stop_lines[i], stop_signal_line(kStopSignals[i]).c_str(), sizeof stop_lines[i] - 1);
  noting = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

void hold_stop_signals() {
  const sigset_t set = stop_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_stop_signals() {
  const sigset_t set = stop_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void calib_start_is_ours() { calib_start_ours = 1; }

int note_stop_signals() {
  int fds[2];
  if (wake_fd < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    // wake_fd is set before noting, so a signal that is noted finds the pipe; one that lands
    // between the two still ends the process.
    wake_fd = fds[1];
    noting = 1;
    return fds[0];
  }
  noting = 1;
  return -1;
}

// A held signal has not reached the handler, so first_signal can still be 0 and sigpending has to
// be asked. The signal stays pending; when several wait, the order of kStopSignals decides,
// SIGTERM first.
int stop_signal_taken() {
  if (first_signal != 0) return first_signal;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return 0;
  for (int s : kStopSignals) {
    if (sigismember(&pending, s)) return s;
  }
  return 0;
}
