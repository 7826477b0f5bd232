// The stop-signal handler, its start-up and noting forms, and the quick exit.
#include "stop_signals.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

volatile sig_atomic_t noting = 0;
volatile sig_atomic_t first_signal = 0;
int wake_fd = -1;

// Made before the handler may run: the handler itself may not allocate.
constexpr size_t kMostRemoved = 2;
char removed[kMostRemoved][4096];
char lines[NSIG][192];
volatile sig_atomic_t exit_status = 1;
volatile sig_atomic_t status_plus_signal = 0;

// The main loop answers a noted signal at once; this long is a loop held by
// something that does not answer.
constexpr unsigned kLoopSeconds = 1;

[[noreturn]] void quick_exit_for(int signal_number) {
  for (const char* path : removed) {
    if (path[0] != '\0') unlink(path);
  }
  const char* line = lines[signal_number];
  if (line[0] != '\0' && write(STDERR_FILENO, line, strlen(line)) < 0) {
    // nowhere left to say it
  }
  _exit(exit_status + (status_plus_signal != 0 ? signal_number : 0));
}

// The kernel sends SIGXFSZ to a writer that passed its file-size limit as if
// the writer had sent it itself.
bool caused_by_own_write(int signal_number, const siginfo_t* info) {
  return signal_number == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid();
}

void on_stop_signal(int signal_number, siginfo_t* info, void*) {
  if (caused_by_own_write(signal_number, info)) return;
  if (noting == 0) quick_exit_for(signal_number);
  const int saved = errno;
  if (first_signal == 0) {
    first_signal = signal_number;
    if (wake_fd >= 0) {
      const char byte = 0;
      if (write(wake_fd, &byte, 1) < 0) {
        // a full pipe already wakes the loop
      }
    }
    alarm(kLoopSeconds);
  } else if (signal_number == SIGALRM) {
    quick_exit_for(first_signal);  // the loop did not end the process in time
  }
  errno = saved;
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

void raise_soft_limits() {
  for (int resource : {RLIMIT_FSIZE, RLIMIT_CPU}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == limit.rlim_max) continue;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(resource, &limit);
  }
}

void copy_text(char* to, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(to, text.data(), n);
  to[n] = '\0';
}

}  // namespace

void take_stop_signals(const QuickExit& way_out) {
  raise_soft_limits();
  noting = 0;
  set_quick_exit(way_out);
  install_handler();
}

void keep_stop_signals() { install_handler(); }

void set_quick_exit(const QuickExit& way_out) {
  const sigset_t set = stop_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  for (size_t i = 0; i < kMostRemoved; ++i)
    copy_text(removed[i], sizeof removed[i], i < way_out.remove.size() ? way_out.remove[i] : "");
  for (int s : kStopSignals) copy_text(lines[s], sizeof lines[s], way_out.line != nullptr ? way_out.line(s) : "");
  exit_status = way_out.status;
  status_plus_signal = way_out.plus_signal ? 1 : 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void hold_stop_signals() {
  const sigset_t set = stop_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_stop_signals() {
  const sigset_t set = stop_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int note_stop_signals() {
  int fds[2];
  int read_end = -1;
  if (wake_fd < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_fd = fds[1];
    read_end = fds[0];
  }
  noting = 1;
  keep_stop_signals();
  return read_end;
}

int stop_signal_taken() {
  if (first_signal != 0) return first_signal;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return 0;
  // A waiting SIGXFSZ may be a held write's own: only its sender tells.
  if (sigismember(&pending, SIGXFSZ)) {
    sigset_t file_size;
    sigemptyset(&file_size);
    sigaddset(&file_size, SIGXFSZ);
    siginfo_t info{};
    const struct timespec now {};
    if (sigtimedwait(&file_size, &info, &now) == SIGXFSZ && !caused_by_own_write(SIGXFSZ, &info)) {
      first_signal = SIGXFSZ;
      return SIGXFSZ;
    }
    sigdelset(&pending, SIGXFSZ);
  }
  for (int s : kStopSignals) {
    if (sigismember(&pending, s)) return s;
  }
  return 0;
}
