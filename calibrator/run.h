// The calibration run as a state machine (the stages are described in
// session.h): a release and a tick each go through one function, which moves
// the run on and tells the handler what to do. The driver's files are read
// through a TouchSource the handler passes in, so no reader writes the run
// behind its caller's back; the time comes from the handler too.
#pragma once

#include "animation.h"
#include "sample_reader.h"
#include "session.h"

// What the handler does after a release or a tick.
enum class Step {
  kNone,      // nothing: an ignored release, or a tick without a window (the timer ends)
  kDraw,      // a frame was drawn: put it on the screen
  kGlide,     // the touch counted; the mark glides to the next target
  kAskAgain,  // a touch did not count (`refused` says why): its target waits for another, or the mark glides back to it
  kStore,     // the last target's touch counted: commit the calibration
  kEnd,       // the run is over (`ending` says how): say so and quit the main loop
};

// Where the run reads the driver's sample file. Kivo passes CalibData's own
// reader (touch.h); tests pass theirs.
struct TouchSource {
  tavrix::SampleRead (*read)();  // the sample at a release that is taken
  tavrix::SampleNote (*note)();  // CalibData as it is now
};

// A button press at `now_ms`: a touch has come, whatever it brings.
void take_press(CalSession& run, long long now_ms);

// A button release at `now_ms`. While the mark glides it is ignored, and
// CalibData is noted again, so that a tap begun and ended in the glide never
// counts. Waiting at a target, the sample counts when the file changed since
// the target's note, it is valid and not the point of the touch that counted
// before it, and the judgement of the touches so far (mistouch.h) does not
// name it alone as off, or it lands where the touch refused before it at
// this target did (the panel's bend, never asked again); then the mark glides
// on (kGlide), and the next target's note is what this release read, so a
// press begun while the mark arrives counts. Once every target has its touch,
// the whole run is judged before anything is stored: a touch found off is
// asked again, the mark gliding back to it (kAskAgain), until none is, and
// then the run goes on to storing (kStore). A touch that does not count is asked again (kAskAgain);
// the third in a row on one target ends the run (kEnd).
Step take_release(CalSession& run, const TouchSource& source, long long now_ms);

// The 75 ms tick at `now_ms`: ends the run when the idle limit has passed
// (kEnd), else draws the frame (kDraw; kNone when the window is gone) and
// moves a glide on to its next frame, or ends it once its last frame is
// drawn (the next target becomes touchable).
Step take_tick(CalSession& run, const Painter& painter, long long now_ms);

// The handshake made CalibStart Kivo's: the run waits at its first target.
void begin_run(CalSession& run);

// Ends the run as `ending` says. Returns false when it had already ended, so
// that a second cancel, a late signal or a second release does nothing.
// What the ending then does is its plan's (ending.h). Both this and
// begin_run renew the stop signal's way out, which follows the stage.
bool end_run(CalSession& run, Ending ending);
// Ends the run and carries out the plan of `ending`, also where the run had
// already ended (a display lost after a cancel is said too); its status.
int end_and_carry_out(CalSession& run, Ending ending);
