// One calibration run: what the handlers, the timer and the commit share.
// Kivo keeps the one instance of the process in static storage and hands it
// to the logic, which never reaches for it itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "sample_change.h"
#include "tavrix_files.h"

inline constexpr int kGlideFrames = 20;

// Where a run stands. It waits at target 0 first. A release that counts moves
// it from kWaiting to kGliding (or, once every target has its touch and none
// is found off, to kStoring); a release that does not count keeps it waiting
// at the same target, and the third in a row ends it. A touch found off only
// once every target has its touch sends the mark gliding back to it. The tick
// that draws glide frame 20 brings it back to kWaiting at the target the glide
// went to. The commit ends kStoring; a cancel or the idle limit ends any stage
// before it. Nothing leaves kEnded. Kivo's own run starts in kStarting, until
// the handshake makes CalibStart its own (begin_run); a run a test makes
// starts waiting.
enum class Stage {
  kStarting,  // before the handshake: no flag is Kivo's yet
  kWaiting,   // the mark pulses on the current target until a touch
  kGliding,   // the mark moves to the next target; releases are ignored
  kStoring,   // every target has its sample; the commit runs
  kEnded,     // stored, not stored or cancelled: nothing more is taken
};

// How a run ended, which decides what Kivo says and its exit status.
enum class Ending {
  kNotYet,
  kStored,            // the record and flags are written
  kStoredUnfinished,  // stored, but a step after it failed (the directory sync, a flag): the tool was not started
  kNotStored,         // a target lacked its sample, or the record could not be written
  kEscape,
  kWindowClosed,
  kSignal,          // a stop signal: `stop_signal` tells which
  kIdle,            // no touch for the idle limit
  kTouchesRefused,  // the current target's touch was refused three times in a row
  kNoDisplay,       // the display could not be opened after the handshake
  kDisplayLost,     // the X connection broke
  kRequestRefused,  // the X server refused a request of Kivo's
};

// Why a touch was asked again.
enum class Refusal {
  kNone,
  kNoNewSample,    // the driver wrote no new sample for it, or the point of the target before
  kFarFromTarget,  // the map of the other touches puts it beyond the mis-touch threshold
};

// What the line of text says depends on these alone: a tick compares them,
// not the words, so it makes the words (gettext, a format) only when they change.
struct CaptionFacts {
  Refusal refused = Refusal::kNone;
  bool guide = false;
  int32_t shown = 0, of = 0;  // the target named as shown, of how many
  bool operator==(const CaptionFacts& other) const {
    return refused == other.refused && guide == other.guide && shown == other.shown && of == other.of;
  }
  bool operator!=(const CaptionFacts& other) const { return !(*this == other); }
};

// Touches refused in a row on one target before the run gives up.
inline constexpr int kRefusalsBeforeGivingUp = 3;

// What the command line asked for, and what Kivo was started with.
struct RunOptions {
  int32_t point_count = 0;
  std::string config_path;  // kept whole: a cut path would name another file
  // Run for another user: the settings file must be in the driver directory itself.
  bool confined = false;
  // The environment Kivo was started with, which the update tool gets unchanged.
  std::vector<std::string> started_environment;
  // --guide: a line of instructions and progress on the screen.
  bool guide = false;
  // --timeout: the run ends after this long without a touch; 0 waits for ever.
  int idle_limit_seconds = 0;
};

// The target mark's motion: its pulse at a target, and its glide to the next
// (the path's frames, the one drawn next, and where it ends).
struct MarkMotion {
  int32_t pulse_step = 0;
  int32_t glide_step = 1;
  int32_t glide_x[kGlideFrames + 1] = {}, glide_y[kGlideFrames + 1] = {};
  int32_t glide_to = 0;  // the target the glide ends at
};

// The line of text now in the picture ("" for none), the facts it was made
// from (none until a frame makes it, and again in a new back buffer), and the
// band it fills.
struct CaptionShown {
  std::string text;
  std::optional<CaptionFacts> facts;
  int32_t top = 0, height = 0;
  int32_t pixels = 0;  // the font size it was fitted at
};

// The run itself: its targets and touches, where it stands and how it ended;
// beside it what it was asked for, the mark's motion and the line shown.
struct CalSession {
  RunOptions options;
  MarkMotion mark;
  CaptionShown caption;

  int32_t screen_width = 0, screen_height = 0;
  int32_t target_x[kMaxPoints] = {}, target_y[kMaxPoints] = {};
  int32_t raw_x[kMaxPoints] = {}, raw_y[kMaxPoints] = {};
  Stage stage = Stage::kWaiting;
  int32_t current_point = 0;
  int32_t last_taken = -1;  // the target whose touch counted last
  int32_t aux_code = 0;
  // The run lock the handshake took, held until the process ends or the
  // update tool replaces it (the descriptor is close-on-exec).
  tavrix::RunLock lock;
  // CalibData as it was when the current target became touchable, and
  // whether each target's sample differed from its note at the release: a
  // calibration is stored only from samples written for their own target.
  tavrix::SampleNote touchable_note;
  bool sample_new[kMaxPoints] = {};
  Ending ending = Ending::kNotYet;
  int stop_signal = 0;  // the stop signal that cancelled, or that came during the commit

  // Touches refused in a row at the current target, and why the latest was
  // (kNone once a touch counts). A touch found off after the last target
  // counts as the first refusal of its target.
  int refusals = 0;
  Refusal refused = Refusal::kNone;
  // The driver directory, when the latest kNoNewSample came while its file
  // system was full (the driver could not have written one); else "".
  std::string full_directory;
  // The raw point of the latest touch of the current target refused as far
  // from it, until a touch there counts; and the targets whose touch counted
  // because it landed where such a refused touch had: the panel bends there,
  // so they are never asked again.
  bool far_touch_kept = false;
  int32_t far_raw_x = 0, far_raw_y = 0;
  bool bent_here[kMaxPoints] = {};

  long long last_touch_ms = 0;  // a monotonic clock's milliseconds
};

// Takes laid-out targets into the run: the targets, no raw sample yet, and
// target 0 first.
void take_targets(CalSession& run, const Targets& targets);

// Whether the ending stored the record (synced or not).
bool is_stored(Ending ending);

// The exit status (ExitStatus) of an ending; a stop signal that came during
// the commit still tells in it. The ending's plan (ending.h) gives it.
int exit_status_of(Ending ending, int stop_signal);
// The status of the ending the run has.
int exit_status_of(const CalSession& run);

// The target the run asks for, counted from 1: while the mark glides back to
// a touch found off, that one; the screen's line and the console's name it alike.
int32_t target_asked(const CalSession& run);
