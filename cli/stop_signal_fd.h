// The stop signals (SIGINT, SIGTERM, SIGHUP) of a program that waits in
// poll(): blocked and read from a signalfd beside its other descriptors, so
// a stop is taken between two steps and never cuts one off half-way. txdat
// doctor --touch and tx-simdriver share it. These are the three that a person
// or a service manager sends to stop a program. The GTK programs' set
// (monitor/stop_signals.h) is wider, for a run that holds the driver in
// calibration mode throughout: it also takes what an invoker can cause (a
// closed pipe, a timer, a limit carried over exec), which here still ends
// the process by its default action.
#pragma once

#include <signal.h>

#include <string>

struct StopSignalFd {
  int fd = -1;  // readable once a stop signal is pending
  sigset_t previous{};
  bool blocked = false;  // the mask is put back only once it was changed
  StopSignalFd() = default;
  StopSignalFd(const StopSignalFd&) = delete;
  StopSignalFd& operator=(const StopSignalFd&) = delete;
  ~StopSignalFd();  // takes what is pending, closes the descriptor, puts the signal mask back
};

// Blocks the stop signals and opens the descriptor; false with the reason in `why`.
bool watch_stop_signals(StopSignalFd& stop, std::string* why);

// The number of the stop signal that came, 0 when none is pending.
int taken_stop_signal(StopSignalFd& stop);
