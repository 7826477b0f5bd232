// The launcher's last words for each way its loop ends: what happened, why,
// the next step, and the program's own line beneath for the log.
#include <gtest/gtest.h>

#include "screen_words.h"

namespace {

// Checks the closing words of the launcher against results built by hand, with no program run.
// answer, not_stored and undo stand for what the check, the calibration and the undo reported; the
// words_for_ functions turn these into a primary text, a secondary text and a warning flag, which
// the test compares row by row. An answer gets numbers only with a verdict: 3.2 px for good and
// 42.3 px for calibrate again, both at touch 2 with a limit of 10 px.
CheckAnswer answer(CheckEnd end) {
  CheckAnswer check;
  check.end = end;
  if (end == CheckEnd::kGood || end == CheckEnd::kCalibrateAgain) {
    check.largest = end == CheckEnd::kGood ? "3.2" : "42.3";
    check.worst = 2;
    check.limit = 10;
  }
  return check;
}

// previous_kept stays at its default: these endings stored nothing, so there is no new calibration
// to take back.
Decision not_stored(Next next, PkexecRefusal refusal, const char* line) {
  Decision decision;
  decision.next = next;
  decision.refusal = refusal;
  decision.line = line;
  return decision;
}

// The rows use this for refused and failed undos only; one that worked is worded by
// words_for_taken_back, which takes the check's answer alone.
UndoResult undo(UndoEnd end, PkexecRefusal refusal, const char* line) {
  UndoResult result;
  result.end = end;
  result.refusal = refusal;
  result.line = line;
  return result;
}

// The words are computed while the table is built, before the test body runs, so a row holds
// finished text and not a call.
struct WordsCase {
  const char* name;
  Words words;
  const char* primary;
  std::vector<const char*> secondary;  // each in the text beneath, in this order
  // False when the calibration is kept after a good check or Escape, or was taken back; true when
  // nothing was calibrated, the undo did not work or there was no earlier record.
  bool warning;
};

// A check that does not keep the calibration has three outcomes here: taken back, nothing to go
// back to, undo failed. The parts put the check's reason, such as "Touch 2 landed 42.3 px", ahead
// of what follows from it. A part that starts with two newlines requires a blank line before the
// program's own line; in the undo rows that line is the undo's, not the check's.
const WordsCase kWords[] = {
    {"kept", words_for_kept(answer(CheckEnd::kGood)), "Kept: every touch landed within 3.2 px", {}, false},
    {"kept after Escape",
     words_for_kept(answer(CheckEnd::kEscape)),
     "The new calibration is kept.",
     {"stopped with Escape"},
     false},
    {"taken back after a bad verdict",
     words_for_taken_back(answer(CheckEnd::kCalibrateAgain)),
     "The new calibration was taken back; the one from before is restored.",
     {"Touch 2 landed 42.3 px from its cross (limit 10 px).", "Start again from the menu."},
     false},
    {"taken back after the idle limit",
     words_for_taken_back(answer(CheckEnd::kIdle)),
     "The new calibration was taken back; the one from before is restored.",
     {"Nobody touched the crosses", "Touch each target as it appears, then start again from the menu."},
     false},
    {"taken back when the check died",
     words_for_taken_back([] {
       // answer leaves line unset, so this row adds one to see it appear beneath the advice.
       CheckAnswer check = answer(CheckEnd::kNoAnswer);
       check.line = "kivo-verify: the display was lost before the last point; nothing judged";
       return check;
     }()),
     "The new calibration was taken back; the one from before is restored.",
     {"The check could not run.", "\n\nkivo-verify: the display was lost"},
     false},
    {"nothing to go back to",
     words_for_nothing_before(answer(CheckEnd::kCalibrateAgain)),
     "The new calibration is kept.",
     {"Touch 2 landed 42.3 px", "no calibration from before to go back to"},
     true},
    {"undo refused",
     words_for_undo_failed(answer(CheckEnd::kIdle), undo(UndoEnd::kRefused, PkexecRefusal::kNotAuthorized,
                                                         "Error executing command as another user: Not authorized")),
     "The new calibration could not be taken back.",
     {"Nobody touched the crosses", "This account may not take a calibration back.", "run txdat undo as root",
      "\n\nError executing command as another user: Not authorized"},
     true},
    {"undo failed",
     words_for_undo_failed(answer(CheckEnd::kCalibrateAgain), undo(UndoEnd::kFailed, PkexecRefusal::kNone,
                                                                   "txdat: a calibration is running; nothing changed")),
     "The new calibration could not be taken back.",
     {"Touch 2 landed", "txdat undo did not", "run txdat undo as root", "\n\ntxdat: a calibration is running"},
     true},
    {"no agent",
     words_for_not_calibrated(
         not_stored(Next::kRefused, PkexecRefusal::kNoAgent, "Error creating textual authentication agent: x")),
     "The calibration could not start.",
     {"No authentication agent", "the kiosk rule described in Kivo(1)", "\n\nError creating textual"},
     true},
    {"polkit not running",
     words_for_not_calibrated(not_stored(Next::kRefused, PkexecRefusal::kNoPolkit, "Error getting authority: x")),
     "The calibration could not start.",
     {"polkit service", "is not running", "start polkit", "\n\nError getting authority"},
     true},
    {"dismissed",
     words_for_not_calibrated(not_stored(Next::kRefused, PkexecRefusal::kDismissed, "")),
     "The calibration was not started.",
     {"dismissed", "Start again from the menu."},
     true},
    {"busy",
     words_for_not_calibrated(not_stored(Next::kBusy, PkexecRefusal::kNone, "[Kivo] another calibration is running")),
     "Nothing was calibrated.",
     {"Another calibration is running.", "Try again when it has ended.", "\n\n[Kivo] another"},
     true},
    {"Kivo's idle limit",
     words_for_not_calibrated(
         not_stored(Next::kIdle, PkexecRefusal::kNone, "[Kivo] no touch for 120 seconds: calibration cancelled")),
     "Nothing was calibrated.",
     {"Touch each target as it appears, then start again from the menu.", "\n\n[Kivo] no touch"},
     true},
    {"not stored",
     words_for_not_calibrated(
         not_stored(Next::kNotCalibrated, PkexecRefusal::kNone, "[Kivo] lost the display: calibration cancelled")),
     "Nothing was calibrated.",
     {"keeps the calibration it had", "Start again from the menu.", "\n\n[Kivo] lost"},
     true},
    {"no pkexec",
     words_for_no_pkexec("No such file or directory"),
     "The calibration could not start.",
     {"pkexec, which runs Kivo as root, is not installed.", "\n\n/usr/bin/pkexec: No such file or directory"},
     true},
};

TEST(ScreenWords, EveryEndingSaysWhatHappenedAndWhatToDoNext) {
  for (const WordsCase& c : kWords) {
    SCOPED_TRACE(c.name);
    // The primary text must match as a whole; the secondary is only searched for its parts, so the
    // words between them may change.
    EXPECT_EQ(c.words.primary, c.primary);
    size_t from = 0;
    for (const char* part : c.secondary) {
      const size_t at = c.words.secondary.find(part, from);
      EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << c.words.secondary;
      // The next part is sought after the end of this one, which enforces the order and keeps two
      // parts from sharing characters. A miss leaves from alone: npos plus a length wraps round,
      // for 14 characters to 13, and the search would go back near the beginning.
      if (at != std::string::npos) from = at + strlen(part);
    }
    EXPECT_EQ(c.words.warning, c.warning);
  }
}

}  // namespace
