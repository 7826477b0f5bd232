// The calibration run as a state machine (the stages are described in
// session.h): a release and a tick each go through one function, which moves
// the run on and tells the handler what to do. The driver's files are read
// through a TouchSource the handler passes in, so no reader writes the run
// behind its caller's back.
#pragma once

#include "animation.h"
#include "sample_reader.h"
#include "session.h"

// What the handler does after a release or a tick.
enum class Step {
  kNone,   // nothing: an ignored release, or a tick without a window (the timer ends)
  kDraw,   // a frame was drawn: put it on the screen
  kGlide,  // the touch counted; the mark glides to the next target
  kStore,  // the last target's touch was taken: commit the calibration
  kEnd,    // the run is over: say how and quit the main loop
};

// Where the run reads the driver's sample file. Kivo passes CalibData's own
// reader (touch.h); tests pass theirs.
struct TouchSource {
  tavrix::SampleRead (*read)();  // the sample at a release that is taken
  tavrix::SampleNote (*note)();  // CalibData as it is now
};

// A button release. Ignored while the mark glides and once the run is past
// waiting; otherwise the sample is taken for the current target, with whether
// it is new for it, and the mark glides on (kGlide) or, at the last target,
// the run goes on to storing (kStore). A missed touch still moves the run on.
Step take_release(CalSession& run, const TouchSource& source);

// The 75 ms tick: ends a glide at its last frame (the next target becomes
// touchable and its note is taken), then draws the frame (kDraw); kNone when
// the window is gone.
Step take_tick(CalSession& run, const Painter& painter, const TouchSource& source);

// Ends the run as `ending` says. Returns false when it had already ended, so
// that a second cancel, a late signal or a second release does nothing.
bool end_run(CalSession& run, Ending ending);
