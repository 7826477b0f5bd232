// Every console line Kivo adds to the driver tools' own has a row in the
// table of Kivo(1): the sources' message texts are read and looked up there,
// so a new line without a row fails here. Kivo's lines are the texts it says
// through its voice (kivo_voice.h), which puts its tag in front.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders whose code is linked into Kivo.
const char* const kKivoFolders[] = {"calibrator", "monitor", "store"};
// The driver tools' own texts, which the table sets apart from Kivo's.
const char kKeptTexts[] = "kept_texts.h";
// The one home of Kivo's tag, and the calls that print a line after it.
const char kVoice[] = "kivo_voice.cpp";
const char kTag[] = "[Kivo] ";
const char* const kVoiceCalls[] = {"say", "say_out", "say_line", "kivo_line", "say_without_stdio"};
// Kivo's lines that the launcher reads, which Kivo says through its voice.
const char kLauncherLines[] = "calibrator/launcher_lines.h";
// Only the calibrator's own code speaks with Kivo's voice; the libraries
// below it hand their texts up.
const char kVoiceFolder[] = "calibrator/";

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Literal {
  std::string text;
  std::string where;  // file:line, for the failure message
  std::string call;   // the function whose first argument it stands in ("" for none)
};

bool is_word_character(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The string literals of C++ source, adjacent ones joined as the compiler
// joins them, escapes resolved; comments and character literals passed over.
std::vector<Literal> string_literals(const std::string& code, const std::string& file) {
  std::vector<Literal> found;
  size_t i = 0;
  int line = 1;
  bool joinable = false;  // only blanks and comments since the last literal
  std::string word;       // the name just read, while nothing but blanks follows it
  // The open parentheses, each with the name before it and whether a comma
  // at its own depth has passed (the literal is then no first argument).
  std::vector<std::pair<std::string, bool>> calls;
  auto advance = [&](size_t n) {
    for (size_t k = 0; k < n && i < code.size(); ++k, ++i) line += code[i] == '\n';
  };
  while (i < code.size()) {
    const char c = code[i];
    if (is_word_character(c)) {
      if (!word.empty() && !is_word_character(code[i - 1])) word.clear();
      word += c;
      joinable = false;
      advance(1);
      continue;
    }
    if (c == '(' || c == ')') {
      if (c == '(') calls.emplace_back(word, false);
      if (c == ')' && !calls.empty()) calls.pop_back();
      word.clear();
      joinable = false;
      advance(1);
      continue;
    }
    if (c == ',' && !calls.empty()) calls.back().second = true;
    if (code.compare(i, 2, "//") == 0) {
      while (i < code.size() && code[i] != '\n') advance(1);
    } else if (code.compare(i, 2, "/*") == 0) {
      const size_t end = code.find("*/", i + 2);
      advance((end == std::string::npos ? code.size() : end + 2) - i);
    } else if (c == '\'') {
      advance(1);
      while (i < code.size() && code[i] != '\'') advance(code[i] == '\\' ? 2 : 1);
      advance(1);
      joinable = false;
    } else if (c == '"') {
      const int at = line;
      advance(1);
      std::string text;
      while (i < code.size() && code[i] != '"') {
        if (code[i] == '\\' && i + 1 < code.size()) {
          const char e = code[i + 1];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          advance(2);
        } else {
          text += code[i];
          advance(1);
        }
      }
      advance(1);
      if (joinable && !found.empty()) {
        found.back().text += text;
      } else {
        const bool first_argument = !calls.empty() && !calls.back().second;
        found.push_back({text, file + ":" + std::to_string(at), first_argument ? calls.back().first : ""});
      }
      joinable = true;
      word.clear();
      continue;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        joinable = false;
        word.clear();
      }
      advance(1);
    }
  }
  return found;
}

bool is_voice_call(const std::string& call) {
  for (const char* name : kVoiceCalls) {
    if (call == name) return true;
  }
  return false;
}

// A console line of Kivo's own, as it is printed: what it says through its
// voice, or one of the shared warnings that Kivo prints with its tag in
// front ("%swarning: ..."). `file` is the literal's folder and file name.
// Returns whether it is one, and puts the line with its tag in `line`.
bool kivo_line_of(const Literal& literal, const std::string& file, std::string* line) {
  const bool in_voice_folder = file.rfind(kVoiceFolder, 0) == 0;
  const bool said = (in_voice_folder && is_voice_call(literal.call)) || file == kLauncherLines;
  // A "%s" said alone hands on a text of another line.
  if (said && literal.text != "%s") {
    *line = kTag + literal.text;
    return true;
  }
  if (literal.text.rfind("%swarning: ", 0) == 0) {
    *line = literal.text;
    return true;
  }
  return false;
}

// The fixed parts of a printf pattern, without the tag's "%s" and the line end.
std::vector<std::string> fixed_parts(const std::string& pattern) {
  static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?[diouxXscpf]");
  std::vector<std::string> parts;
  std::string text = pattern;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::sregex_token_iterator piece(text.begin(), text.end(), conversion, -1), end;
  for (; piece != end; ++piece) {
    std::string part = *piece;
    for (size_t at; (at = part.find("%%")) != std::string::npos;) part.replace(at, 2, "%");
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The rows of the table in Kivo(1), one source line each, with the man page's
// escapes undone.
std::vector<std::string> table_lines(const std::string& page) {
  const size_t section = page.find("\n.SH DIAGNOSTICS");
  const size_t start = page.find("\n.TS", section);
  const size_t end = page.find("\n.TE", start);
  std::vector<std::string> lines;
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return lines;
  std::istringstream in(page.substr(start, end - start));
  const std::pair<const char*, const char*> escapes[] = {
      {"\\-", "-"}, {"\\(dq", "\""}, {"\\(lq", "\""}, {"\\(rq", "\""}, {"\\fB", ""},
      {"\\fI", ""}, {"\\fR", ""},    {"\\fP", ""},    {"\\&", ""},     {"\\e", "\\"}};
  for (std::string line; std::getline(in, line);) {
    for (const auto& [escape, plain] : escapes) {
      for (size_t at; (at = line.find(escape)) != std::string::npos;) line.replace(at, strlen(escape), plain);
    }
    lines.push_back(line);
  }
  return lines;
}

// Whether one row holds every fixed part, in order.
bool has_row(const std::vector<std::string>& rows, const std::vector<std::string>& parts) {
  for (const std::string& row : rows) {
    size_t from = 0;
    bool all = true;
    for (const std::string& part : parts) {
      const size_t at = row.find(part, from);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      from = at + part.size();
    }
    if (all) return true;
  }
  return false;
}

// Every string literal of the code linked into Kivo, but the driver tools'
// texts and the voice's own.
std::vector<std::pair<Literal, std::string>> literals_of_kivos_code() {
  std::vector<std::pair<Literal, std::string>> literals;  // with the folder and file name
  for (const char* folder : kKivoFolders) {
    for (const auto& entry : fs::directory_iterator(fs::path(KIVO_SOURCE_DIR) / folder)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      if (path.filename() == kKeptTexts || path.filename() == kVoice) continue;
      const std::string name = std::string(folder) + "/" + path.filename().string();
      for (const Literal& literal : string_literals(read_whole(path), name)) literals.emplace_back(literal, name);
    }
  }
  return literals;
}

std::vector<Literal> kivo_lines() {
  std::vector<Literal> lines;
  for (auto [literal, file] : literals_of_kivos_code()) {
    if (kivo_line_of(literal, file, &literal.text)) lines.push_back(literal);
  }
  return lines;
}

TEST(MessageTable, ReadsTheSourcesLikeTheCompiler) {
  const std::vector<Literal> found = string_literals(
      "// \"not this\"\nf(\"[Kivo] a %d \" /* x */ \"b\\n\", '\"');\n/* \"nor\n this\" */ g(\"c\\\"d\");\n", "t.cpp");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "[Kivo] a %d b\n");
  EXPECT_EQ(found[0].where, "t.cpp:2");
  EXPECT_EQ(found[0].call, "f");
  EXPECT_EQ(found[1].text, "c\"d");
  EXPECT_EQ(found[1].call, "g");
  const std::vector<Literal> nested = string_literals("say_out(x ? f(\"a\") : \"b\", g(y), \"c\");\n\"d\"", "t.cpp");
  ASSERT_EQ(nested.size(), 4u);
  EXPECT_EQ(nested[0].call, "f");
  EXPECT_EQ(nested[1].call, "say_out");
  EXPECT_EQ(nested[2].call, "");  // no format: a later argument
  EXPECT_EQ(nested[3].call, "");
  EXPECT_EQ(fixed_parts("%swarning: %s held %ld of %zu (%d, %dx%d) 100%%\n"),
            (std::vector<std::string>{"warning: ", " held ", " of ", " (", ", ", "x", ") 100%"}));
}

TEST(MessageTable, EveryLineKivoAddsHasARowInItsManPage) {
  const std::vector<std::string> rows = table_lines(read_whole(fs::path(KIVO_SOURCE_DIR) / "man" / "Kivo.1"));
  ASSERT_FALSE(rows.empty()) << "no table under DIAGNOSTICS in man/Kivo.1";
  const std::vector<Literal> lines = kivo_lines();
  // The scan must see the lines it is meant to see, or it proves nothing.
  bool stored_line_seen = false;
  for (const Literal& line : lines) stored_line_seen |= line.text == "[Kivo] calibration stored in %s\n";
  ASSERT_TRUE(stored_line_seen) << "the scan did not find Kivo's stored line";
  for (const Literal& line : lines) {
    EXPECT_TRUE(has_row(rows, fixed_parts(line.text)))
        << line.where << ": no row in the DIAGNOSTICS table of man/Kivo.1 for \"" << line.text << "\"";
  }
}

// A line written with the tag in it would pass the voice by, and the scan
// above with it.
TEST(MessageTable, OnlyTheVoiceWritesKivosTag) {
  for (const auto& [literal, file] : literals_of_kivos_code()) {
    EXPECT_NE(literal.text.rfind("[Kivo]", 0), 0u)
        << literal.where << ": \"" << literal.text << "\" writes Kivo's tag; say it through kivo_voice.h";
  }
}

}  // namespace
