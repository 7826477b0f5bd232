// What the launcher reads from kivo-verify: the answers kivo-verify's own
// report code writes, with its exit statuses, and what does not make an
// answer; only a good verdict or Escape keeps the calibration.
#include <gtest/gtest.h>

#include "check_answer.h"
#include "report.h"

namespace {

// Feeds the launcher's reading of a check with text made by the checker's own report functions. A
// table row joins how the run ended with what it printed; read_check_answer turns both into an
// answer, and keeps_calibration turns that into the decision. verdict_json reports five touches of
// which only the third is given an error, in tenths of a pixel: 32 against a limit of 10 reads
// back as "3.2" at point 3 and is good, while 423 reads back as "42.3" and is not.
std::string verdict_json(int32_t error_tenths, int32_t limit) {
  std::vector<CheckedTouch> touches(5);
  for (size_t i = 0; i < touches.size(); ++i) touches[i].cross = {static_cast<int32_t>(100 * i), 50};
  touches[2].error_tenths = error_tenths;
  return json_report(touches, judge(touches, limit));
}

// Rows that expect no verdict have an empty largest and zeros for worst and limit, so the numbers
// of a rejected answer must not come through.
struct AnswerCase {
  const char* name;
  bool started;
  RunEnd end;
  std::string output;
  CheckEnd answer;
  const char* largest;
  // worst counts points from 1, so index 2 of the touches is 3. With that error at 0 the row
  // expects 1, the first of equals.
  int worst, limit;
  bool kept;
};

// Status and words must agree: 0 with good, 1 with calibrate again, 3 with a stop report. Two
// damaged rows start from a real report: one is cut after 60 characters, the other gets " x"
// before its final newline, so the object is whole but its line is not.
const AnswerCase kAnswers[] = {
    {"good", true, {true, 0, 0}, verdict_json(32, 10), CheckEnd::kGood, "3.2", 3, 10, true},
    {"good among its other lines",
     true,
     {true, 0, 0},
     "(kivo-verify:42): Gtk-WARNING **: a theme\n" + verdict_json(0, 10) + "kivo-verify: a line after it\n",
     CheckEnd::kGood,
     "0.0",
     1,
     10,
     true},
    {"calibrate again", true, {true, 1, 0}, verdict_json(423, 10), CheckEnd::kCalibrateAgain, "42.3", 3, 10, false},
    {"Escape",
     true,
     {true, 3, 0},
     "kivo-verify: stopped by Escape at point 2 of 5; nothing judged\n" + json_stop_report(StopReason::kEscape, 1, 5),
     CheckEnd::kEscape,
     "",
     0,
     0,
     true},
    {"the idle limit", true, {true, 3, 0}, json_stop_report(StopReason::kIdle, 0, 5), CheckEnd::kIdle, "", 0, 0, false},
    {"the window closed",
     true,
     {true, 3, 0},
     json_stop_report(StopReason::kWindowClosed, 4, 5),
     CheckEnd::kStopped,
     "",
     0,
     0,
     false},
    {"a signal", true, {true, 3, 0}, json_stop_report(StopReason::kSignal, 4, 5), CheckEnd::kStopped, "", 0, 0, false},
    // A status that the answer does not bear out is believed neither way.
    {"good words, bad status", true, {true, 1, 0}, verdict_json(0, 10), CheckEnd::kNoAnswer, "", 0, 0, false},
    {"bad words, good status", true, {true, 0, 0}, verdict_json(423, 10), CheckEnd::kNoAnswer, "", 0, 0, false},
    {"Escape's words with a verdict's status",
     true,
     {true, 0, 0},
     json_stop_report(StopReason::kEscape, 1, 5),
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"the display lost: a line, no answer",
     true,
     {true, 3, 0},
     "kivo-verify: the display was lost before the last point; nothing judged\n",
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"killed", true, {false, -1, 9}, verdict_json(0, 10), CheckEnd::kNoAnswer, "", 0, 0, false},
    {"could not start", false, {true, 0, 0}, "", CheckEnd::kNoAnswer, "", 0, 0, false},
    {"not installed", true, {true, 127, 0}, "cannot run the program\n", CheckEnd::kNoAnswer, "", 0, 0, false},
    {"no display", true, {true, 2, 0}, "kivo-verify: cannot open display: :9\n", CheckEnd::kNoAnswer, "", 0, 0, false},
    {"an answer cut short",
     true,
     {true, 0, 0},
     verdict_json(0, 10).substr(0, 60) + "\n",
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"an answer with a tail",
     true,
     {true, 0, 0},
     verdict_json(0, 10).insert(verdict_json(0, 10).size() - 1, " x"),
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"an unknown verdict",
     true,
     {true, 0, 0},
     "{\"largest\": {\"point\": 1, \"error\": 0.0}, \"limit\": 10, \"verdict\": \"fine\"}\n",
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"a verdict without its largest error",
     true,
     {true, 0, 0},
     "{\"limit\": 10, \"verdict\": \"good\"}\n",
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
    {"nested too deep",
     true,
     {true, 0, 0},
     std::string(40, '[') + std::string(40, ']') + "\n",
     CheckEnd::kNoAnswer,
     "",
     0,
     0,
     false},
};

TEST(CheckAnswer, OnlyAGoodVerdictOrEscapeKeepsTheCalibration) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.name);
    const CheckAnswer answer = read_check_answer(c.started, c.end, c.output);
    EXPECT_EQ(answer.end, c.answer) << c.output;
    EXPECT_EQ(answer.largest, c.largest);
    EXPECT_EQ(answer.worst, c.worst);
    EXPECT_EQ(answer.limit, c.limit);
    // The parsed answer decides, not the status: 3 keeps the calibration after Escape and drops it
    // after the idle limit.
    EXPECT_EQ(keeps_calibration(answer), c.kept);
  }
}

// This run printed no report, so its message is all that can explain the failure; it comes back
// without the newline.
TEST(CheckAnswer, WithoutAnAnswerItsLastLineIsKeptForTheLog) {
  const CheckAnswer answer = read_check_answer(
      true, {true, 3, 0}, "kivo-verify: the display was lost before the last point; nothing judged\n");
  EXPECT_EQ(answer.line, "kivo-verify: the display was lost before the last point; nothing judged");
}

}  // namespace
