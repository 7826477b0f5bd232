// SIGTERM, SIGINT and SIGHUP at every moment of a run: before the main loop
// they end Kivo at once, from the main loop on they are noted and wake it.
#pragma once

// Installs the handler in its start-up form, before anything is raised: a
// stop signal removes CalibStart (once calib_start_is_ours has been called)
// and ends the process with 128 plus the signal. Only unlink and _exit run
// in the handler, so it is safe wherever start-up is, even inside Xlib.
void end_on_stop_signals_at_startup();

// Stop signals wait while start-up raises CalibStart, so none can end the
// process between the raise and calib_start_is_ours.
void hold_stop_signals();
void release_stop_signals();

// This run raised CalibStart: a stop signal during start-up takes it down.
void calib_start_is_ours();

// From here on a stop signal is only noted: the first one's number is kept
// and the returned descriptor becomes readable, for the main loop to watch.
// Returns -1 when no pipe could be made; signals are still noted then.
int note_stop_signals();

// The first stop signal noted, or one that is waiting while held; 0 for none.
int stop_signal_taken();
