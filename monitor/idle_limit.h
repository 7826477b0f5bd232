// How long a run on the touch window waits for a touch: the --timeout that
// Kivo and kivo-verify take, and the strict whole numbers their options read.
#pragma once

#include <string>

inline constexpr int kLongestIdleSeconds = 86400;

// A whole decimal number of at most 9 digits within [low, high]; no sign, no
// blanks, nothing after it.
inline bool whole_number(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(text);
  if (number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// The seconds of a --timeout value: 1 to kLongestIdleSeconds.
inline bool idle_seconds(const std::string& text, int* seconds) {
  return whole_number(text, 1, kLongestIdleSeconds, seconds);
}
