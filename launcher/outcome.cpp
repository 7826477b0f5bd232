// The launcher's judgement of a finished pkexec run of Kivo or txdat undo.
#include "outcome.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "kept_texts.h"
#include "kivo_voice.h"
#include "launcher_lines.h"
#include "text_format.h"

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The last line that starts with `prefix` (any line when it is ""), or "".
std::string last_line(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->empty() && starts_with(*line, prefix)) return *line;
  }
  return "";
}

// Whether `text` is what printf makes of `pattern` (a line of launcher_lines
// without its line end) for some values: %d stands for digits, %s for any
// text that is not empty.
bool fits(const char* text, const char* pattern) {
  if (*pattern == '\0') return *text == '\0';
  if (pattern[0] == '%' && pattern[1] == 'd') {
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    while (isdigit(static_cast<unsigned char>(*text))) ++text;
    return fits(text, pattern + 2);
  }
  if (pattern[0] == '%' && pattern[1] == 's') {
    for (const char* rest = text + 1; rest <= text + strlen(text); ++rest) {
      if (fits(rest, pattern + 2)) return true;
    }
    return false;
  }
  return *text == *pattern && fits(text + 1, pattern + 1);
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// The lines of launcher_lines and kept_texts end with a line end; lines_of drops it.
std::string without_line_end(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A line of launcher_lines as Kivo prints it, after its tag.
std::string kivos(const char* line) { return kKivoTag + std::string(line); }

// The line of the first that fits `pattern`, or "".
std::string line_fitting(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::string bare = without_line_end(pattern);
  for (const std::string& line : lines) {
    if (fits(line.c_str(), bare.c_str())) return line;
  }
  return "";
}

}  // namespace

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

PkexecAnswer pkexec_answer(const RunEnd& end, const std::vector<std::string>& lines) {
  PkexecAnswer answer;
  if (!end.exited || (end.status != 126 && end.status != 127)) return answer;
  // pkexec's own lines (polkit 0.105 to 124), untranslated.
  struct Cause {
    const char* prefix;
    PkexecRefusal refusal;
  };
  static const Cause kCauses[] = {
      {"Error executing command as another user: Request dismissed", PkexecRefusal::kDismissed},
      {"Error executing command as another user: Not authorized", PkexecRefusal::kNotAuthorized},
      {"Error executing command as another user: No authentication agent found", PkexecRefusal::kNoAgent},
      {"Error creating textual authentication agent: ", PkexecRefusal::kNoAgent},
      {"Error registering local authentication agent: ", PkexecRefusal::kNoAgent},
      // No system bus, or no polkit daemon on it.
      {"Error getting authority: ", PkexecRefusal::kNoPolkit},
      {"Error checking for authorization ", PkexecRefusal::kNoPolkit},
  };
  for (const std::string& line : lines) {
    for (const Cause& cause : kCauses) {
      if (!starts_with(line, cause.prefix)) continue;
      answer.refusal = cause.refusal;
      answer.line = line;
      return answer;
    }
  }
  answer.refusal = end.status == 126 ? PkexecRefusal::kDismissed : PkexecRefusal::kOther;
  answer.line = last_line(lines, "");
  return answer;
}

Decision decide(const RunEnd& end, const std::string& output, const std::string& settings) {
  const std::vector<std::string> lines = lines_of(output);
  Decision decision;
  // A stop signal during the commit takes the stored line's place; the
  // calibration is stored all the same, and the person has not seen it checked.
  const bool stored = has_line(lines, without_line_end(kivo_line(launcher_lines::kStored, settings.c_str()))) ||
                      !line_fitting(lines, kivos(launcher_lines::kStoredDespiteSignal)).empty();
  if (stored) {
    decision.next = Next::kCheck;
    // Kivo read no record before it (the file was missing or could not be
    // read), or said the one it read could not be kept.
    const bool none_before = has_line(lines, without_line_end(format(kept::kSettingsMissing, settings.c_str())));
    decision.previous_kept = !none_before && line_fitting(lines, kivos(launcher_lines::kPreviousNotKept)).empty();
    return decision;
  }
  const PkexecAnswer pkexec = pkexec_answer(end, lines);
  if (pkexec.refusal != PkexecRefusal::kNone) {
    decision.next = Next::kRefused;
    decision.refusal = pkexec.refusal;
    decision.line = pkexec.line;
    return decision;
  }
  const std::string busy = without_line_end(kivos(launcher_lines::kBusy));
  if (has_line(lines, busy)) {
    decision.next = Next::kBusy;
    decision.line = busy;
    return decision;
  }
  decision.line = line_fitting(lines, kivos(launcher_lines::kIdle));
  if (!decision.line.empty()) {
    decision.next = Next::kIdle;
    return decision;
  }
  if (end.exited && end.status == 0) return decision;
  decision.next = Next::kNotCalibrated;
  decision.line = last_line(lines, kKivoTag);
  if (decision.line.empty()) decision.line = last_line(lines, "");
  return decision;
}

UndoResult judge_undo(bool started, const RunEnd& end, const std::string& output) {
  UndoResult result;
  if (!started) return result;
  const std::vector<std::string> lines = lines_of(output);
  const PkexecAnswer pkexec = pkexec_answer(end, lines);
  if (pkexec.refusal != PkexecRefusal::kNone) {
    result.end = UndoEnd::kRefused;
    result.refusal = pkexec.refusal;
    result.line = pkexec.line;
    return result;
  }
  if (end.exited && end.status == 0) {
    result.end = UndoEnd::kUndone;
    return result;
  }
  result.line = last_line(lines, "txdat: ");
  if (result.line.empty()) result.line = last_line(lines, "");
  return result;
}
