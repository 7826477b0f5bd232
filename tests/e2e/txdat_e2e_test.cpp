// The shipped txdat's command line, run with its real /etc/tavrix inside a
// private mount namespace: every subcommand's options in both spellings,
// --help and -h doing nothing but print, mistakes exiting 2; and the --json
// answers of show, fit and doctor parsed back by a strict JSON parser
// whatever bytes the file's name holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kivo_fixture.h"
#include "kivo_version.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace e2e {
namespace {

const std::string kTxdat = program_beside_kivo("txdat");

std::string bytes_of(const SettingsRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // "@four", "@short" and "@long" stand for the fixtures
  int status;
  std::string out;                      // the start of standard output; "" for nothing at all
  std::string err;                      // text standard error holds; "" for nothing at all
  std::vector<std::string> holds = {};  // texts standard output holds (the doctor's findings)
  bool writes = false;                  // the row may change /etc/tavrix (a reset that runs)
};
void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

const std::string kTopUsage = "usage: txdat show [--json] [FILE]\n       txdat check [FILE]\n";
const std::string kVersionLine = std::string("txdat (Kivo) ") + kKivoVersion + "\n";
const char kThresholdProblem[] =
    "txdat: --threshold takes a number of pixels above 0, up to 32767, e.g. 10 or 2.5\n"
    "usage: txdat fit --screen WxH";

const CommandCase kCommandCases[] = {
    // The program itself.
    {"help", {"--help"}, 0, kTopUsage, ""},
    {"short_help", {"-h"}, 0, kTopUsage, ""},
    {"help_wins_over_a_command", {"--help", "reset"}, 0, kTopUsage, ""},
    {"version", {"--version"}, 0, kVersionLine, ""},
    {"no_command", {}, 2, "", "txdat: no command\n" + kTopUsage},
    {"unknown_command", {"frobnicate"}, 2, "", "txdat: unknown command 'frobnicate'\n" + kTopUsage},
    {"unknown_option", {"--bogus", "show"}, 2, "", "txdat: unknown option '--bogus'\n" + kTopUsage},
    {"an_option_before_the_command", {"--json", "show"}, 2, "", "txdat: unknown option '--json'\n"},
    // --help and -h on every subcommand, whatever else the line holds.
    {"show_help", {"show", "--help"}, 0, "usage: txdat show [--json] [FILE]\nPrints every field", ""},
    {"show_short_help", {"show", "--json", "-h", "@four"}, 0, "usage: txdat show [--json] [FILE]\n", ""},
    {"check_help", {"check", "--help"}, 0, "usage: txdat check [FILE]\nPrints one line", ""},
    {"check_short_help", {"check", "@four", "-h"}, 0, "usage: txdat check [FILE]\n", ""},
    {"reset_help", {"reset", "--help"}, 0, "usage: txdat reset\nWrites the factory-default record", ""},
    {"reset_short_help", {"reset", "-h"}, 0, "usage: txdat reset\n", ""},
    {"undo_help", {"undo", "--help"}, 0, "usage: txdat undo [FILE]\nPuts back the record", ""},
    {"undo_short_help", {"undo", "-h"}, 0, "usage: txdat undo [FILE]\n", ""},
    // A file longer than one record is no whole record, whatever its first 136 bytes hold.
    {"check_a_file_longer_than_a_record",
     {"check", "@long"},
     1,
     "@long: 200 bytes, longer than the 136-byte record\n",
     ""},
    {"show_a_file_longer_than_a_record",
     {"show", "@long"},
     1,
     "file          @long",
     "txdat: @long holds 200 bytes; only the first 136 are shown\n"},
    {"doctor_on_a_file_longer_than_a_record",
     {"doctor", "@long"},
     1,
     "problem display: ",
     "",
     {"problem settings: @long holds 200 bytes, more than the 136-byte record"}},
    {"fit_help", {"fit", "--help"}, 0, "usage: txdat fit --screen WxH [--threshold PIXELS] [--json] [FILE]\nFits", ""},
    {"fit_short_help_before_a_bad_screen", {"fit", "-h", "--screen", "0x0"}, 0, "usage: txdat fit ", ""},
    {"doctor_help", {"doctor", "--help"}, 0, "usage: txdat doctor [--json] [--touch [SECONDS]] [FILE]\nChecks", ""},
    {"doctor_short_help_raises_nothing", {"doctor", "--touch", "-h"}, 0, "usage: txdat doctor ", ""},
    // Both spellings of every option that takes a value, options before and after the file.
    {"show_json_before_the_file", {"show", "--json", "@four"}, 0, "{\"file\": ", ""},
    {"show_json_after_the_file", {"show", "@four", "--json"}, 0, "{\"file\": ", ""},
    {"check_a_file", {"check", "@four"}, 0, "@four: whole record, CRC 0xC4236E10 matches\n", ""},
    {"check_a_file_after_dashes", {"check", "--", "@four"}, 0, "@four: whole record", ""},
    {"fit_screen_apart", {"fit", "--screen", "1024x768", "@four"}, 0, "map     pixel_x = ", ""},
    {"fit_screen_joined", {"fit", "--screen=1024x768", "@four"}, 0, "map     pixel_x = ", ""},
    {"fit_threshold_apart",
     {"fit", "--screen", "1024x768", "--threshold", "2.5", "--json", "@four"},
     0,
     "{\"file\": \"@four\", \"screen\": [1024, 768], \"threshold\": 2.5, ",
     ""},
    {"fit_threshold_joined",
     {"fit", "@four", "--threshold=2.5", "--screen=1024x768", "--json"},
     0,
     "{\"file\": \"@four\", \"screen\": [1024, 768], \"threshold\": 2.5, ",
     ""},
    // The seconds are the option's, not a file's name; the live check needs a display.
    {"doctor_touch_apart",
     {"doctor", "--touch", "3", "@four"},
     1,
     "problem display: ",
     "",
     {"ok      settings: @four: whole record", "problem live check: not run: it needs the X display\n"}},
    {"doctor_touch_joined",
     {"doctor", "--touch=3", "@four"},
     1,
     "problem display: ",
     "",
     {"ok      settings: @four: whole record", "problem live check: not run: it needs the X display\n"}},
    {"doctor_json", {"doctor", "--json", "@four"}, 1, "{\"display\": ", "", {"\"settings\": \"@four\""}},
    {"reset_runs", {"reset"}, 0, "/etc/tavrix/tavrix.dat: factory settings written\n", "", {}, true},
    // A short record is damaged for every command that reads it.
    {"check_short_record", {"check", "@short"}, 1, "@short: short record, 100 of 136 bytes\n", ""},
    {"show_short_record", {"show", "@short"}, 1, "file          @short (100 bytes)\n", "holds 100 of 136 bytes"},
    {"fit_short_record",
     {"fit", "--screen", "1024x768", "@short"},
     1,
     "",
     "txdat: @short: short record, nothing to fit\n"},
    // Mistakes: one line, the usage, status 2, nothing done.
    {"show_unknown_option", {"show", "--bogus"}, 2, "", "txdat: unknown option '--bogus'\nusage: txdat show "},
    {"show_unknown_letter", {"show", "-x"}, 2, "", "txdat: unknown option '-x'\n"},
    {"show_abbreviated_option", {"show", "--js"}, 2, "", "txdat: unknown option '--js'\n"},
    {"show_json_with_a_value", {"show", "--json=yes"}, 2, "", "txdat: option '--json' takes no value\n"},
    {"show_two_files", {"show", "@four", "@short"}, 2, "", "txdat: show takes one file\n"},
    {"check_json", {"check", "--json", "@four"}, 2, "", "txdat: unknown option '--json'\nusage: txdat check "},
    {"check_two_files", {"check", "@four", "@short"}, 2, "", "txdat: check takes one file\n"},
    {"reset_an_argument", {"reset", "@four"}, 2, "", "txdat: reset takes no arguments\nusage: txdat reset\n"},
    {"reset_an_option", {"reset", "--json"}, 2, "", "txdat: unknown option '--json'\n"},
    {"reset_version", {"reset", "--version"}, 2, "", "txdat: unknown option '--version'\n"},
    {"undo_unknown_option", {"undo", "--bogus"}, 2, "", "txdat: unknown option '--bogus'\nusage: txdat undo [FILE]\n"},
    {"undo_two_files", {"undo", "@four", "@short"}, 2, "", "txdat: undo takes one file\nusage: txdat undo [FILE]\n"},
    {"fit_without_a_screen", {"fit", "@four"}, 2, "", "txdat: fit needs --screen WxH"},
    {"fit_screen_without_a_value", {"fit", "--screen"}, 2, "", "txdat: option '--screen' needs a value\n"},
    {"fit_screen_joined_but_empty", {"fit", "--screen=", "@four"}, 2, "", "txdat: --screen takes WIDTHxHEIGHT"},
    {"fit_threshold_zero", {"fit", "--screen", "1024x768", "--threshold", "0", "@four"}, 2, "", kThresholdProblem},
    {"fit_threshold_infinite",
     {"fit", "--screen", "1024x768", "--threshold", "inf", "@four"},
     2,
     "",
     kThresholdProblem},
    {"fit_threshold_nan", {"fit", "--screen", "1024x768", "--threshold=nan", "@four"}, 2, "", kThresholdProblem},
    {"fit_threshold_beyond_a_double",
     {"fit", "--screen", "1024x768", "--threshold", std::string(400, '9'), "@four"},
     2,
     "",
     kThresholdProblem},
    {"fit_threshold_with_an_exponent",
     {"fit", "--screen", "1024x768", "--threshold=1e1", "@four"},
     2,
     "",
     kThresholdProblem},
    {"fit_threshold_negative", {"fit", "--screen", "1024x768", "--threshold", "-1", "@four"}, 2, "", kThresholdProblem},
    {"doctor_touch_zero",
     {"doctor", "--touch=0"},
     2,
     "",
     "txdat: --touch takes a whole number of seconds, 1 or more\n"},
    {"doctor_touch_negative", {"doctor", "--touch", "-1"}, 2, "", "txdat: unknown option '-1'\n"},
};

class TxdatCommandLine : public KivoTest, public ::testing::WithParamInterface<CommandCase> {};

// What every row may not change: the driver's files (the kept previous
// record and the run lock among them), root's run lock and the fixtures.
std::string disk_state(const std::string& scratch) {
  return states_in(kTavrixDir) + file_state(tavrix::kRootRunLock) + "\n" + file_state(scratch + "/four.dat") + "\n" +
         file_state(scratch + "/short.dat") + "\n" + file_state(scratch + "/long.dat");
}

TEST_P(TxdatCommandLine, TakesBothSpellingsAnswersHelpAndRefusesMistakesWithTwo) {
  const CommandCase& c = GetParam();
  const std::string four = scratch() + "/four.dat", short_file = scratch() + "/short.dat";
  const std::string long_file = scratch() + "/long.dat";
  ASSERT_TRUE(write_file(four, bytes_of(factory_default_record())));
  ASSERT_TRUE(write_file(short_file, bytes_of(factory_default_record()).substr(0, 100)));
  ASSERT_TRUE(write_file(long_file, bytes_of(factory_default_record()) + std::string(64, 'x')));
  // Not the factory record, so a reset that ran shows.
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sealed_record(recognisable_record())));
  // A record to go back to, so an undo that ran swaps it in and shows.
  ASSERT_TRUE(write_file(previous_path(kDefaultSettings), bytes_of(factory_default_record())));
  const auto with_files = [&](const std::string& text) {
    return replaced(replaced(replaced(text, "@four", four), "@short", short_file), "@long", long_file);
  };
  std::vector<std::string> argv = {kTxdat};
  for (const std::string& a : c.args) argv.push_back(with_files(a));
  const std::string before = disk_state(scratch());

  const Finished done = run_tool(argv, "", scratch() + "/txdat");
  ASSERT_TRUE(done.exited);
  EXPECT_EQ(done.status, c.status) << done.out << done.err;
  if (c.out.empty()) {
    EXPECT_EQ(done.out, "");
  } else {
    EXPECT_EQ(done.out.rfind(with_files(c.out), 0), 0u) << done.out;
  }
  for (const std::string& text : c.holds) EXPECT_NE(done.out.find(with_files(text)), std::string::npos) << done.out;
  if (c.err.empty()) {
    EXPECT_EQ(done.err, "");
  } else {
    EXPECT_NE(done.err.find(with_files(c.err)), std::string::npos) << done.err;
  }
  if (c.status == 2) {
    // One line that names the problem, then the usage.
    EXPECT_EQ(done.err.rfind("txdat: ", 0), 0u) << done.err;
    EXPECT_EQ(done.err.substr(done.err.find('\n') + 1).rfind("usage: txdat ", 0), 0u) << done.err;
  }
  if (c.writes) {
    EXPECT_EQ(read_file(kDefaultSettings), bytes_of(factory_default_record()));
  } else {
    EXPECT_EQ(disk_state(scratch()), before) << "the row changed a file";
    EXPECT_FALSE(exists(kCalibStart));
  }
}

INSTANTIATE_TEST_SUITE_P(, TxdatCommandLine, ::testing::ValuesIn(kCommandCases), RowName());

// ---- --json of a file whose name holds what JSON must escape -------------------

// Parses the answer as a strict parser does (UTF-8 only, no NaN or Infinity,
// no raw control characters in a string) and writes one string member back
// as UTF-8.
const char kJsonMember[] =
    "import json, sys\n"
    "def refuse(constant):\n"
    "    raise ValueError('not JSON: ' + constant)\n"
    "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
    "d = json.loads(text, parse_constant=refuse)\n"
    "sys.stdout.buffer.write(d[sys.argv[2]].encode('utf-8'))\n";

struct HostileName {
  const char* name;
  std::string file;   // the file's name, its bytes
  std::string shown;  // the name as the JSON string holds it, in UTF-8
};
void PrintTo(const HostileName& row, std::ostream* out) { *out << row.name; }

const HostileName kHostileNames[] = {
    {"quote", "say \"hi\".dat", "say \"hi\".dat"},
    {"backslash", "back\\slash\\.dat", "back\\slash\\.dat"},
    {"newline", "two\nlines.dat", "two\nlines.dat"},
    {"tab", "tab\there.dat", "tab\there.dat"},
    {"control_byte", "start\x01of heading.dat", "start\x01of heading.dat"},
    // Not UTF-8: each such byte comes back as the Latin-1 character of its value.
    {"latin1_byte",
     "\xe9"
     "cran.dat",
     "\xc3\xa9"
     "cran.dat"},
    {"utf8_kept",
     "\xc3\xa9"
     "cran.dat",
     "\xc3\xa9"
     "cran.dat"},
    {"all_at_once", "\"\\\n\t\x01\xe9\xc3", "\"\\\n\t\x01\xc3\xa9\xc3\x83"},
};

class TxdatJsonNames : public KivoTest, public ::testing::WithParamInterface<HostileName> {};

TEST_P(TxdatJsonNames, ShowFitAndDoctorGiveValidJsonThatHoldsTheName) {
  const HostileName& row = GetParam();
  const std::string dir = scratch() + "/names";
  ASSERT_TRUE(make_dirs(dir));
  const std::string path = dir + "/" + row.file;
  ASSERT_TRUE(write_file(path, bytes_of(factory_default_record())));
  ASSERT_NO_FATAL_FAILURE(store_default_settings(bytes_of(factory_default_record())));
  const struct {
    std::vector<std::string> args;
    int status;  // the doctor has no display here: a problem
    const char* member;
  } commands[] = {
      {{"show", "--json", path}, 0, "file"},
      {{"fit", "--json", "--screen", "1024x768", path}, 0, "file"},
      {{"doctor", "--json", path}, 1, "settings"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.args[0]);
    std::vector<std::string> argv = {kTxdat};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    const Finished done = run_tool(argv, "", scratch() + "/txdat");
    ASSERT_TRUE(done.exited);
    EXPECT_EQ(done.status, command.status) << done.err;
    const std::string answer = scratch() + "/answer.json";
    ASSERT_TRUE(write_file(answer, done.out));
    const Finished parsed = run_tool({"python3", "-c", kJsonMember, answer, command.member}, "", scratch() + "/python");
    ASSERT_TRUE(parsed.exited);
    EXPECT_EQ(parsed.status, 0) << parsed.err << "\n" << done.out;
    EXPECT_EQ(parsed.out, dir + "/" + row.shown) << done.out;
  }
}

INSTANTIATE_TEST_SUITE_P(, TxdatJsonNames, ::testing::ValuesIn(kHostileNames), RowName());

// ---- SettingChange that stays down ------------------------------------------------

class TxdatUndo : public KivoTest {};

// The driver reloads only on SettingChange: an undo that could not raise it
// said so and still exited 0 (reset likewise: Faults.TxdatResetNamesAFlagItCannotRaise).
TEST_F(TxdatUndo, ExitsOneWhenSettingChangeStaysDown) {
  const std::string previous = bytes_of(factory_default_record()).replace(12, 4, "\x11\x22\x33\x44", 4);
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sealed_record(recognisable_record())));
  ASSERT_TRUE(write_file(previous_path(kDefaultSettings), previous));
  ASSERT_TRUE(make_dirs(kSettingChange, 0755));

  const Finished done = run_tool({kTxdat, "undo"}, "", scratch() + "/txdat");

  ASSERT_TRUE(done.exited);
  EXPECT_EQ(done.status, 1) << done.out << done.err;
  EXPECT_EQ(done.out.rfind("/etc/tavrix/tavrix.dat: put back the record from /etc/tavrix/tavrix.dat.previous", 0), 0u)
      << done.out;
  EXPECT_EQ(done.err, "txdat: cannot raise /etc/tavrix/SettingChange: Is a directory\n");
  EXPECT_EQ(read_file(kDefaultSettings), previous);
}

// ---- a name that holds a terminal's command ---------------------------------------

struct TerminalNameCase {
  const char* name;
  std::vector<std::string> args;  // "@name" stands for the file
  bool file_there;
};
void PrintTo(const TerminalNameCase& row, std::ostream* out) { *out << row.name; }

const TerminalNameCase kTerminalNames[] = {
    {"show", {"show", "@name"}, true},   {"show_a_missing_file", {"show", "@name"}, false},
    {"check", {"check", "@name"}, true}, {"fit", {"fit", "--screen", "1024x768", "@name"}, false},
    {"undo", {"undo", "@name"}, true},
};

class TxdatTerminalName : public KivoTest, public ::testing::WithParamInterface<TerminalNameCase> {};

// `txdat show "$(printf 'x\033]0;PWN\007')"` retitled the terminal: the text
// output escapes the name as the doctor escapes names.
TEST_P(TxdatTerminalName, PrintsTheNameEscaped) {
  const TerminalNameCase& c = GetParam();
  const std::string dir = scratch() + "/names";
  ASSERT_TRUE(make_dirs(dir));
  const std::string path = dir + "/x\033]0;PWN\007";
  if (c.file_there) {
    ASSERT_TRUE(write_file(path, bytes_of(factory_default_record())));
  }
  std::vector<std::string> argv = {kTxdat};
  for (const std::string& a : c.args) argv.push_back(a == "@name" ? path : a);

  const Finished done = run_tool(argv, "", scratch() + "/txdat");

  ASSERT_TRUE(done.exited);
  const std::string both = done.out + done.err;
  EXPECT_EQ(both.find('\033'), std::string::npos) << both;
  EXPECT_EQ(both.find('\007'), std::string::npos) << both;
  EXPECT_NE(both.find(dir + "/x\\x1b]0;PWN\\x07"), std::string::npos) << both;
}

INSTANTIATE_TEST_SUITE_P(, TxdatTerminalName, ::testing::ValuesIn(kTerminalNames), RowName());

}  // namespace
}  // namespace e2e
