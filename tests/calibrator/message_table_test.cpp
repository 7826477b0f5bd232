// Every console line Kivo adds to the driver tools' own has a row in the
// table of Kivo(1): the sources' message texts are read and looked up there,
// so a new line without a row fails here.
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

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Literal {
  std::string text;
  std::string where;  // file:line, for the failure message
};

// The string literals of C++ source, adjacent ones joined as the compiler
// joins them, escapes resolved; comments and character literals passed over.
std::vector<Literal> string_literals(const std::string& code, const std::string& file) {
  std::vector<Literal> found;
  size_t i = 0;
  int line = 1;
  bool joinable = false;  // only blanks and comments since the last literal
  auto advance = [&](size_t n) {
    for (size_t k = 0; k < n && i < code.size(); ++k, ++i) line += code[i] == '\n';
  };
  while (i < code.size()) {
    const char c = code[i];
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
        found.push_back({text, file + ":" + std::to_string(at)});
      }
      joinable = true;
      continue;
    } else {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') joinable = false;
      advance(1);
    }
  }
  return found;
}

// A console line of Kivo's own: tagged "[Kivo] ", or one of the shared
// warnings that Kivo prints with its tag in front ("%s warning: ...").
bool is_kivo_line(const std::string& text) {
  return text.rfind("[Kivo] ", 0) == 0 || text.rfind("%s warning: ", 0) == 0;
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

std::vector<Literal> kivo_lines() {
  std::vector<Literal> lines;
  for (const char* folder : kKivoFolders) {
    for (const auto& entry : fs::directory_iterator(fs::path(KIVO_SOURCE_DIR) / folder)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      if (path.filename() == kKeptTexts) continue;
      const std::string name = std::string(folder) + "/" + path.filename().string();
      for (const Literal& literal : string_literals(read_whole(path), name)) {
        if (is_kivo_line(literal.text)) lines.push_back(literal);
      }
    }
  }
  return lines;
}

TEST(MessageTable, ReadsTheSourcesLikeTheCompiler) {
  const std::vector<Literal> found = string_literals(
      "// \"not this\"\nf('\"', \"[Kivo] a %d \" /* x */ \"b\\n\");\n/* \"nor\n this\" */ g(\"c\\\"d\");\n", "t.cpp");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "[Kivo] a %d b\n");
  EXPECT_EQ(found[0].where, "t.cpp:2");
  EXPECT_EQ(found[1].text, "c\"d");
  EXPECT_EQ(fixed_parts("%s warning: %s held %ld of %zu (%d, %dx%d) 100%%\n"),
            (std::vector<std::string>{" warning: ", " held ", " of ", " (", ", ", "x", ") 100%"}));
}

TEST(MessageTable, EveryLineKivoAddsHasARowInItsManPage) {
  const std::vector<std::string> rows = table_lines(read_whole(fs::path(KIVO_SOURCE_DIR) / "man" / "Kivo.1"));
  ASSERT_FALSE(rows.empty()) << "no table under DIAGNOSTICS in man/Kivo.1";
  const std::vector<Literal> lines = kivo_lines();
  // The scan must see the lines it is meant to see, or it proves nothing.
  bool stored_line_seen = false;
  for (const Literal& line : lines) stored_line_seen |= line.text == "[Kivo] calibration stored in %s\n";
  ASSERT_TRUE(stored_line_seen) << "the scan did not find calibrator/commit.cpp's lines";
  for (const Literal& line : lines) {
    EXPECT_TRUE(has_row(rows, fixed_parts(line.text)))
        << line.where << ": no row in the DIAGNOSTICS table of man/Kivo.1 for \"" << line.text << "\"";
  }
}

}  // namespace
