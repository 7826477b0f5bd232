// How Kivo and kivo-verify take the signals that would end them: every one
// whose default action ends the process and that whoever started it can send
// or cause (a terminal's ^C and ^\, a hang-up, a closed pipe, a timer or a
// limit carried over exec). txdat doctor --touch takes the same set through
// a signalfd (cli/stop_signal_fd.h), as it too holds the driver in
// calibration mode; tx-simdriver only the three sent to stop it. Before the main
// loop a stop signal ends the process at once; from the main loop on it is
// noted and wakes the loop, and
// should the process still run a second later (a round trip to an X server
// that does not answer holds the loop), the handler ends it itself.
#pragma once

#include <csignal>
#include <string>
#include <vector>

inline constexpr int kStopSignals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE};

// How the handler ends the process by itself: the files it removes, in this
// order, the line it writes to standard error for the signal (none without
// `line`), and the exit status, plus the signal's number when asked.
struct QuickExit {
  std::vector<std::string> remove;
  std::string (*line)(int signal_number) = nullptr;
  int status = 1;
  bool plus_signal = false;
};

// Raises the soft file-size and CPU limits to the hard ones, so that a limit
// left low by whoever started the program cannot end it in the middle of a
// write, and installs the handler in its start-up form: a stop signal takes
// the quick exit at once. A SIGXFSZ that the process's own write caused
// ends nothing: that write fails, and its caller says so.
void take_stop_signals(const QuickExit& way_out);

// Puts the handler back, in the form it has: the toolkit ignores SIGPIPE
// from its start on.
void keep_stop_signals();

// Renews what the quick exit does; safe at any moment, also while held.
void set_quick_exit(const QuickExit& way_out);

// Stop signals wait while held (the start-up's raise of CalibStart, the
// commit); one that came meanwhile is handled on release.
void hold_stop_signals();
void release_stop_signals();

// From here a stop signal is only noted: the first one's number is kept, the
// returned descriptor becomes readable for the main loop to watch, and the
// quick exit follows a second later unless the process has ended by then.
// Returns -1 when no pipe could be made; signals are still noted then.
int note_stop_signals();

// The first stop signal noted, or one that is waiting while held; 0 for none.
int stop_signal_taken();
