// Stop signals of a program that waits in poll(): blocked and read from a
// signalfd beside its other descriptors, so a stop is taken between two steps
// and never cuts one off half-way. txdat doctor --touch and tx-simdriver share
// it. tx-simdriver takes the three that a person or a service manager sends
// to stop a program (kSentStopSignals). The doctor's live check holds the
// driver in calibration mode while it waits, as Kivo does, so it takes Kivo's
// wider set (monitor/stop_signals.h): also what an invoker can cause (a
// terminal's ^\, a closed pipe, a timer, a limit carried over exec), any of
// which would otherwise end it by its default and leave CalibStart up.
#pragma once

#include <signal.h>

#include <cstddef>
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

inline constexpr int kSentStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks `signals` and opens the descriptor; false with the reason in `why`.
bool watch_stop_signals(StopSignalFd& stop, const int* signals, size_t count, std::string* why);
template <size_t N>
bool watch_stop_signals(StopSignalFd& stop, const int (&signals)[N], std::string* why) {
  return watch_stop_signals(stop, signals, N, why);
}

// The number of the stop signal that came, 0 when none is pending.
int taken_stop_signal(StopSignalFd& stop);
