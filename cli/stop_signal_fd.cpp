// Stop signals as a descriptor: sigprocmask and signalfd.
#include "stop_signal_fd.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

bool watch_stop_signals(StopSignalFd& stop, std::string* why) {
  const sigset_t set = stop_set();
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
