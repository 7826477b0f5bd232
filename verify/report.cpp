// Text and JSON output of a finished check, and the line of a stopped one.
#include "report.h"

#include <cstdio>
#include <cstdlib>

#include "json_text.h"

namespace {

const char* verdict_word(const Verdict& verdict) { return verdict.good ? kVerdictGood : kVerdictAgain; }

std::string pair_text(const CheckPoint& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

std::string json_pair(const CheckPoint& p) {
  return "[" + std::to_string(p.x) + ", " + std::to_string(p.y) + "]";
}

}  // namespace

// Works in integers, so the C locale's decimal sign cannot slip in. The minus is put in front
// separately, because -5 / 10 is 0 and would lose it: -5 gives "-0.5". Widening to 64 bits first
// lets the lowest int32_t be negated without overflow.
std::string tenths_text(int32_t tenths, const char* decimal_sign) {
  const int64_t whole = static_cast<int64_t>(tenths);
  const char* sign = whole < 0 ? "-" : "";
  return sign + std::to_string(std::llabs(whole) / 10) + decimal_sign + std::to_string(std::llabs(whole) % 10);
}

std::string text_report(const std::vector<CheckedTouch>& touches, const Verdict& verdict) {
  std::string text;
  for (size_t i = 0; i < touches.size(); ++i) {
    const CheckedTouch& t = touches[i];
    text += "point " + std::to_string(i + 1) + ": cross " + pair_text(t.cross) + ", touch " +
            pair_text(t.touch) + ", off by " + tenths_text(t.error_tenths) + " px\n";
  }
  // The worst touch is an index from 0 while the lines above count from 1, so an index of 2 is
  // printed as point 3.
  text += "largest error " + tenths_text(verdict.largest_tenths) + " px at point " +
          std::to_string(verdict.worst + 1) + " (limit " + std::to_string(verdict.limit) +
          " px): " + verdict_word(verdict) + "\n";
  return text;
}

// The errors go in as bare JSON numbers, 123 tenths as 12.3, which holds only with the default "."
// sign; a decimal comma here would break the syntax.
std::string json_report(const std::vector<CheckedTouch>& touches, const Verdict& verdict) {
  std::string json = "{\"points\": [";
  for (size_t i = 0; i < touches.size(); ++i) {
    const CheckedTouch& t = touches[i];
    // The separator goes before each entry but the first, so there is no trailing comma and an
    // empty list still gives a valid [].
    if (i > 0) json += ", ";
    json += "{\"cross\": " + json_pair(t.cross) + ", \"touch\": " + json_pair(t.touch) +
            ", \"error\": " + tenths_text(t.error_tenths) + "}";
  }
  json += "], \"largest\": {\"point\": " + std::to_string(verdict.worst + 1) +
          ", \"error\": " + tenths_text(verdict.largest_tenths) + "}, \"limit\": " + std::to_string(verdict.limit) +
          ", \"verdict\": " + json_string(verdict_word(verdict)) + "}\n";
  return json;
}

// The point named is the one on the screen, one past those touched: after 2 touches of 5 it says
// "at point 3 of 5". That holds while touched is below total, and end_run calls this only in the
// checking stage. The idle seconds appear only in the kIdle line.
std::string stop_message(StopReason reason, int touched, int total, int idle_seconds) {
  const std::string at = " at point " + std::to_string(touched + 1) + " of " + std::to_string(total);
  switch (reason) {
    case StopReason::kEscape:
      return "kivo-verify: stopped by Escape" + at + "; nothing judged\n";
    case StopReason::kWindowClosed:
      return "kivo-verify: the window was closed" + at + "; nothing judged\n";
    case StopReason::kIdle:
      return "kivo-verify: no touch for " + std::to_string(idle_seconds) + " s" + at +
             "; nothing judged\n";
    case StopReason::kSignal:
      return "kivo-verify: stopped by a signal" + at + "; nothing judged\n";
  }
  // The switch has no default and returns for each of the four reasons, so only a value outside
  // the enumerators gets here.
  return "kivo-verify: stopped" + at + "\n";
}

// Returns string literals, so the caller neither frees them nor has to copy them.
const char* stop_word(StopReason reason) {
  switch (reason) {
    case StopReason::kEscape:
      return "escape";
    case StopReason::kWindowClosed:
      return "window closed";
    case StopReason::kIdle:
      return "idle";
    case StopReason::kSignal:
      return "signal";
  }
  return "stopped";
}

// Counts the point as stop_message does, so both outputs of one stopped run name the same one.
std::string json_stop_report(StopReason reason, int touched, int total) {
  return std::string("{\"stopped\": ") + json_string(stop_word(reason)) + ", \"at\": " + std::to_string(touched + 1) +
         ", \"of\": " + std::to_string(total) + "}\n";
}
