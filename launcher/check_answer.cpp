// kivo-verify's --json answer, read back with a small strict JSON reader.
#include "check_answer.h"

#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "report.h"
#include "verify_status.h"

namespace {

// A JSON value; a number keeps its text, as kivo-verify printed it.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;  // a string's characters, a number's digits
  std::map<std::string, Json> members;

  // Null when the name is absent or its value has another kind, so a quoted "limit" counts as
  // missing and callers need only test for null. The pointer is good only as long as this value
  // lives.
  const Json* member(const std::string& name, Kind wanted) const {
    const auto found = members.find(name);
    return found != members.end() && found->second.kind == wanted ? &found->second : nullptr;
  }
};

// A recursive descent over one cursor, at_, that only moves forward. When a read_ method returns
// false, the cursor and the value may be left half-way, so the whole reading has to be dropped.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // The whole text as one value; false for anything else.
  bool read_all(Json* value) {
    if (!read_value(value, 0)) return false;
    skip_blanks();
    return at_ == text_.size();
  }

 private:
  static constexpr int kDeepest = 16;

  void skip_blanks() {
    while (at_ < text_.size() && strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  // Blanks are passed even when `wanted` is not there, but the character itself is consumed only
  // on a match; that lets the loops below try ',' and then the closing bracket.
  bool take(char wanted) {
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != wanted) return false;
    ++at_;
    return true;
  }
  bool take_word(const char* word) {
    const size_t size = strlen(word);
    if (text_.compare(at_, size, word) != 0) return false;
    at_ += size;
    return true;
  }

  bool read_value(Json* value, int depth) {
    // The outermost value has depth 0 and each nesting adds one, so depth 16 is still read and 17
    // refused. This bounds the recursion whatever the input.
    if (depth > kDeepest) return false;
    skip_blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return read_object(value, depth);
    if (c == '[') return read_array(value, depth);
    if (c == '"') {
      value->kind = Json::kString;
      return read_string(&value->text);
    }
    if (c == '-' || isdigit(static_cast<unsigned char>(c))) return read_number(value);
    value->kind = c == 'n' ? Json::kNull : Json::kBool;
    // Any other first character is tried as "null" too, so stray text such as "x" fails in
    // take_word.
    value->text = c == 't' ? "true" : c == 'f' ? "false" : "null";
    return take_word(value->text.c_str());
  }

  bool read_object(Json* value, int depth) {
    value->kind = Json::kObject;
    ++at_;
    // The empty object is settled here because the loop demands a member after each comma;
    // {"a":1,} is therefore refused.
    if (take('}')) return true;
    do {
      std::string name;
      Json member;
      // read_string wants the quote right at the cursor and skips no blanks itself.
      skip_blanks();
      if (!read_string(&name) || !take(':') || !read_value(&member, depth + 1)) return false;
      // A repeated name keeps its last value.
      value->members[name] = std::move(member);
    } while (take(','));
    return take('}');
  }

  bool read_array(Json* value, int depth) {
    value->kind = Json::kArray;
    ++at_;
    if (take(']')) return true;
    // The answer reads no array's items (the points); they are only passed over.
    do {
      Json item;
      if (!read_value(&item, depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  // kivo-verify's strings are words of its own: escapes are kept as written.
  bool read_string(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      // The character after a backslash is taken without a look, so an escaped quote does not end
      // the string.
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        out->push_back('\\');
      }
      out->push_back(text_[at_]);
    }
    return false;
  }

  // "3.2" is kept as it stands; "-" and "3." are refused. An exponent is not consumed: in "1e5"
  // the "e5" is left over and makes the caller fail.
  bool read_number(Json* value) {
    value->kind = Json::kNumber;
    const size_t start = at_;
    if (text_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == digits) return false;
    if (at_ < text_.size() && text_[at_] == '.') {
      const size_t fraction = ++at_;
      while (at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      if (at_ == fraction) return false;
    }
    value->text = text_.substr(start, at_ - start);
    return true;
  }

  // A reference, so the text must outlive the reader.
  const std::string& text_;
  size_t at_ = 0;
};

// A whole number of a few digits, as kivo-verify prints its points and limits.
bool small_whole(const Json* value, int* out) {
  // At most six digits, up to 999999, so std::stoi cannot overflow an int. The loop below refuses
  // "-1" and "3.2".
  if (value == nullptr || value->text.empty() || value->text.size() > 6) return false;
  for (char c : value->text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  *out = std::stoi(value->text);
  return true;
}

// The verdict object: {"points": [...], "largest": {"point": K, "error": E}, "limit": L, "verdict": V}.
bool read_verdict(const Json& answer, CheckAnswer* check) {
  const Json* verdict = answer.member("verdict", Json::kString);
  const Json* largest = answer.member("largest", Json::kObject);
  if (verdict == nullptr || largest == nullptr) return false;
  const Json* error = largest->member("error", Json::kNumber);
  if (error == nullptr || !small_whole(largest->member("point", Json::kNumber), &check->worst) ||
      !small_whole(answer.member("limit", Json::kNumber), &check->limit)) {
    return false;
  }
  check->largest = error->text;
  if (verdict->text == kVerdictGood) {
    check->end = CheckEnd::kGood;
  } else if (verdict->text == kVerdictAgain) {
    check->end = CheckEnd::kCalibrateAgain;
  } else {
    // An unknown verdict word refuses the answer although `check` already holds its numbers; the
    // caller then discards them.
    return false;
  }
  return true;
}

// The object of a run stopped early: {"stopped": WHY, "at": K, "of": N}.
bool read_stop(const Json& answer, CheckAnswer* check) {
  const Json* stopped = answer.member("stopped", Json::kString);
  if (stopped == nullptr) return false;
  if (stopped->text == stop_word(StopReason::kEscape)) {
    check->end = CheckEnd::kEscape;
  } else if (stopped->text == stop_word(StopReason::kIdle)) {
    check->end = CheckEnd::kIdle;
  } else {
    // Unlike an unknown verdict, any other stop word still counts as a stop.
    check->end = CheckEnd::kStopped;
  }
  return true;
}

}  // namespace

CheckAnswer read_check_answer(bool started, const RunEnd& end, const std::string& output) {
  CheckAnswer check;
  const std::vector<std::string> lines = lines_of(output);
  // Filled before the first return, so each kNoAnswer result carries it for the log.
  if (!lines.empty()) check.line = lines.back();
  if (!started || !end.exited) return check;
  const std::string* object = nullptr;
  // Searched from the end, as other lines may follow the answer. Only the last candidate is
  // parsed; if it fails, no earlier line is tried.
  for (auto line = lines.rbegin(); line != lines.rend() && object == nullptr; ++line) {
    if (!line->empty() && line->front() == '{') object = &*line;
  }
  Json answer;
  if (object == nullptr || !Reader(*object).read_all(&answer) || answer.kind != Json::kObject) return check;
  // The status and the answer must say the same, or neither is believed.
  CheckAnswer read;
  const bool understood = end.status == kExitStopped ? read_stop(answer, &read) : read_verdict(answer, &read);
  // A good status with a "calibrate again" verdict gives kNoAnswer. kExitStopped needs no second
  // test, because read_stop yields only stop results.
  const bool agree = (end.status == kExitGood && read.end == CheckEnd::kGood) ||
                     (end.status == kExitCalibrateAgain && read.end == CheckEnd::kCalibrateAgain) ||
                     end.status == kExitStopped;
  if (!understood || !agree) return check;
  return read;
}

// False for kIdle, kStopped and kNoAnswer as well, which sends the launcher on to the undo.
bool keeps_calibration(const CheckAnswer& answer) {
  return answer.end == CheckEnd::kGood || answer.end == CheckEnd::kEscape;
}
