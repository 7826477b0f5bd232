// Stop signals as a descriptor: sigprocmask and signalfd.
#include "stop_signal_fd.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool watch_stop_signals(StopSignalFd& stop, const int* signals, size_t count, std::string* why) {
  sigset_t set;
  sigemptyset(&set);
  for (size_t k = 0; k < count; ++k) sigaddset(&set, signals[k]);
  if (sigprocmask(SIG_BLOCK, &set, &stop.previous) != 0) {
    *why = strerror(errno);
    return false;
  }
  stop.blocked = true;
  stop.fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stop.fd < 0) *why = strerror(errno);
  return stop.fd >= 0;
}

int taken_stop_signal(StopSignalFd& stop) {
  signalfd_siginfo info{};
  return stop.fd >= 0 && read(stop.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
             ? static_cast<int>(info.ssi_signo)
             : 0;
}

StopSignalFd::~StopSignalFd() {
  // A stop that was taken as data but not read would be delivered, and kill,
  // the moment the mask is put back.
  while (taken_stop_signal(*this) != 0) {
  }
  if (fd >= 0) close(fd);
  if (blocked) sigprocmask(SIG_SETMASK, &previous, nullptr);
}
