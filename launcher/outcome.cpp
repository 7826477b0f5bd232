// The launcher's judgement of a finished pkexec run.
#include "outcome.h"

#include <sstream>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The last line that starts with `prefix` (any line when it is ""), or "".
std::string last_line(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->empty() && line->compare(0, prefix.size(), prefix) == 0) return *line;
  }
  return "";
}

}  // namespace

Decision decide(const RunEnd& end, const std::string& output) {
  const std::vector<std::string> lines = lines_of(output);
  Decision decision;
  for (const std::string& line : lines) {
    if (line == kStoredLine) {
      decision.next = Next::kCheck;
      return decision;
    }
  }
  // Kivo itself never ends with 126 or 127; pkexec does when it got no yes.
  if (end.exited && (end.status == 126 || end.status == 127)) {
    decision.next = end.status == 127 ? Next::kNoAgent : Next::kDismissed;
    decision.line = last_line(lines, "");
    return decision;
  }
  if (end.exited && end.status == 0) return decision;
  decision.next = Next::kNotCalibrated;
  decision.line = last_line(lines, "[Kivo] ");
  if (decision.line.empty()) decision.line = last_line(lines, "");
  return decision;
}
