// What kivo-verify's check came to, read from its exit status and its --json
// answer, and whether the new calibration stays. Plain logic, no toolkit.
#pragma once

#include <string>

#include "outcome.h"

enum class CheckEnd {
  kGood,            // every touch landed within the limit
  kCalibrateAgain,  // a touch landed beyond it
  kEscape,          // stopped with Escape: a person with a keyboard chose to stop
  kIdle,            // no touch before its idle limit
  kStopped,         // ended before the last cross otherwise: the window closed, a signal
  kNoAnswer,        // it could not start, died, or its status and answer disagree
};

struct CheckAnswer {
  CheckEnd end = CheckEnd::kNoAnswer;
  std::string largest;  // kGood, kCalibrateAgain: the largest error as printed ("3.2")
  int worst = 0;        // its point, from 1
  int limit = 0;        // pixels
  std::string line;     // kNoAnswer: its last line, for the log
};

// `output` holds both of kivo-verify's streams; the answer is its last line
// that starts with "{", one JSON object.
CheckAnswer read_check_answer(bool started, const RunEnd& end, const std::string& output);

// Only what the person confirmed stays: a good verdict, or Escape.
bool keeps_calibration(const CheckAnswer& answer);
