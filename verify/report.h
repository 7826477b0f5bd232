// kivo-verify's standard output: the lines a person reads and the JSON a
// script reads, with the same facts. Numbers never follow the locale.
#pragma once

#include <string>
#include <vector>

#include "check.h"

// The verdict's word in both outputs; kivo-calibrate reads it.
inline constexpr char kVerdictGood[] = "good";
inline constexpr char kVerdictAgain[] = "calibrate again";

// "40.0" for 400 tenths; with another decimal sign, "40,0" for ",".
std::string tenths_text(int32_t tenths, const char* decimal_sign = ".");

// One line per touch, then the line with the verdict:
//   point K: cross (X, Y), touch (X, Y), off by E px
//   largest error E px at point K (limit L px): good|calibrate again
std::string text_report(const std::vector<CheckedTouch>& touches, const Verdict& verdict);

// One JSON object and a newline: points (cross, touch, error), largest
// (point, error), limit, verdict.
std::string json_report(const std::vector<CheckedTouch>& touches, const Verdict& verdict);

enum class StopReason { kEscape, kWindowClosed, kIdle, kSignal };

// The line on standard error when a run ends before its last point.
std::string stop_message(StopReason reason, int touched, int total, int idle_seconds);

// The reason's word in JSON: "escape", "window closed", "idle", "signal".
const char* stop_word(StopReason reason);

// With --json, the object of a run that ended before its last point, for a
// script to tell Escape from the idle limit: the reason and the point shown
// then, of how many:
//   {"stopped": "idle", "at": 3, "of": 5}
std::string json_stop_report(StopReason reason, int touched, int total);
