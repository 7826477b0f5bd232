// The shared option reader: what getopt_long does by default that a
// program's command line must not (abbreviations, POSIXLY_CORRECT, state
// left from an earlier reading), and the values it hands on.
#include "option_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The options cover the three ways a value is taken: none, one that must follow, and one taken
// from the next argument just when that is a number. A 0 in the middle means the option has its
// long form alone. The closing true makes the grammar accept --version; with false there it is an
// unknown option.
const cli::Grammar kGrammar = {{{"json", 0, cli::Takes::kNothing},
                                {"screen", 0, cli::Takes::kValue},
                                {"touch", 0, cli::Takes::kNumberIfNext},
                                {"output", 'o', cli::Takes::kValue},
                                {"verbose", 'v', cli::Takes::kNothing}},
                               true};

// What a reading saw, in one line: each option with its value, then the operands.
std::string read(const Args& args, const cli::Grammar& grammar = kGrammar) {
  std::string seen;
  // The callback's return value is a verdict: empty text lets the reading go on, anything else
  // ends it as a usage error with that text, so "--screen bad" gives "error: bad value".
  const cli::Reading r = cli::read_options(args, grammar, [&](size_t option, const std::string& value) {
    // The index leads back to the long name, so "-o x" and "--output x" both show as "output=x ".
    seen += grammar.options[option].name + std::string("=") + value + " ";
    return value == "bad" ? std::string("bad value") : std::string();
  });
  // Just kRun goes on to the operands. The other outcomes drop what was collected so far: "--json
  // --help --bogus" shows "help", with no trace of json.
  switch (r.outcome) {
    case cli::Outcome::kHelp:
      return "help";
    case cli::Outcome::kVersion:
      return "version";
    case cli::Outcome::kUsageError:
      return "error: " + r.problem;
    case cli::Outcome::kRun:
      break;
  }
  for (const std::string& operand : r.operands) seen += "[" + operand + "]";
  return seen;
}

TEST(OptionReader, ReadsEachFormAndRefusesWhatIsNoOption) {
  const struct {
    Args args;
    std::string seen;
  } rows[] = {
      {{"--screen", "1x2", "file"}, "screen=1x2 [file]"},
      {{"file", "--screen=1x2"}, "screen=1x2 [file]"},
      {{"--screen=a=b"}, "screen=a=b "},
      {{"--screen", "-5"}, "screen=-5 "},
      {{"--screen="}, "screen= "},
      {{"-o", "x", "-ofile", "-vo", "y"}, "output=x output=file verbose= output=y "},
      {{"--touch", "5", "file"}, "touch=5 [file]"},
      {{"--touch", "file"}, "touch= [file]"},
      {{"--touch=x"}, "touch=x "},
      {{"--touch"}, "touch= "},
      {{"--", "--json", "-v"}, "[--json][-v]"},
      {{"-", ""}, "[-][]"},
      {{"--json", "--help", "--bogus"}, "help"},
      {{"-h"}, "help"},
      {{"-vh"}, "help"},
      {{"--version", "--bogus"}, "version"},
      {{"--bogus", "--help"}, "error: unknown option '--bogus'"},
      {{"--bogus=1"}, "error: unknown option '--bogus'"},
      {{"--scr", "1x2"}, "error: unknown option '--scr'"},
      {{"--scr=1x2"}, "error: unknown option '--scr'"},
      {{"--js"}, "error: unknown option '--js'"},
      {{"--js=1"}, "error: unknown option '--js'"},
      {{"--json=1"}, "error: option '--json' takes no value"},
      {{"--screen"}, "error: option '--screen' needs a value"},
      {{"-o"}, "error: option '--output' needs a value"},
      {{"-x"}, "error: unknown option '-x'"},
      {{"-vx"}, "error: unknown option '-x'"},
      {{"--screen", "bad"}, "error: bad value"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read(row.args), row.seen) << ::testing::PrintToString(row.args);
  }
}

// The first operand ends a program's own options; the rest is the subcommand's.
TEST(OptionReader, ACommandFirstGrammarLeavesTheRestToTheCommand) {
  // No options of its own, --version accepted, and the second true ends the option reading at the
  // first operand.
  const cli::Grammar top = {{}, true, true};
  EXPECT_EQ(read({"show", "--json", "-h", "file"}, top), "[show][--json][-h][file]");
  EXPECT_EQ(read({"--version", "show"}, top), "version");
  EXPECT_EQ(read({"-h", "show"}, top), "help");
  EXPECT_EQ(read({"--json", "show"}, top), "error: unknown option '--json'");
  EXPECT_EQ(read({"--", "--odd"}, top), "[--odd]");
  EXPECT_EQ(read({}, top), "");
  EXPECT_EQ(read({"--version"}, {{}, false}), "error: unknown option '--version'");
}

// A user's environment must not change how a root program reads its line.
TEST(OptionReader, POSIXLY_CORRECTChangesNothing) {
  // With this variable set, getopt_long by default stops at the first operand, and the line below
  // would read as "[file][--json]".
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EQ(read({"file", "--json"}), "json= [file]");
  unsetenv("POSIXLY_CORRECT");
}

// getopt_long keeps its place between calls; each reading starts afresh.
TEST(OptionReader, EachReadingStartsAfresh) {
  // This reading fails inside the cluster -vo, where getopt_long still holds a place within an
  // argument. Were it kept, the next reading would begin there.
  EXPECT_EQ(read({"-vo"}), "error: option '--output' needs a value");
  EXPECT_EQ(read({"-v", "a", "b"}), "verbose= [a][b]");
  EXPECT_EQ(read({"-v", "a", "b"}), "verbose= [a][b]");
}

TEST(DecimalNumber, DigitsWithOnePointWithinTheBounds) {
  const struct {
    const char* text;
    bool taken;
    double value;
  } rows[] = {
      {"10", true, 10},      {"2.5", true, 2.5}, {"0", true, 0},    {"0.000", true, 0}, {"32767", true, 32767},
      {"32767.5", false, 0}, {"", false, 0},     {".5", false, 0},  {"5.", false, 0},   {"1.2.3", false, 0},
      {"+1", false, 0},      {"-1", false, 0},   {" 1", false, 0},  {"1 ", false, 0},   {"1e3", false, 0},
      {"0x10", false, 0},    {"inf", false, 0},  {"nan", false, 0}, {"1,5", false, 0},
  };
  for (const auto& row : rows) {
    // -7 lies outside the bounds 0 to 32767, so a refused text that still wrote to the result
    // would show.
    double value = -7;
    EXPECT_EQ(cli::decimal_number(row.text, 0, 32767, &value), row.taken) << row.text;
    EXPECT_EQ(value, row.taken ? row.value : -7) << row.text;
  }
  double value = -7;
  // 400 nines overflow a double, and the upper bound 1e308 * 10 is itself infinity, so a plain
  // comparison with the bound would let the number through.
  const std::string huge(400, '9');  // beyond every double
  EXPECT_FALSE(cli::decimal_number(huge, 0, 1e308 * 10, &value));
  EXPECT_EQ(value, -7);
}

}  // namespace
