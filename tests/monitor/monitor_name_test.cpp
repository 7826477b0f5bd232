// The touch monitor's name from the configuration sources, each written into a
// private tree that stands in for the real paths.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_name.h"
#include "files.h"

namespace {

// Checks the lookup of the touch monitor's name by writing small configuration files into
// temporary trees and comparing what comes back. A table row gives file texts and the expected
// answer; its test writes them below a fresh root, points the lookup there and runs it through a
// guarded buffer. That root is shared state, so it has to be set before a lookup and reset after
// each test. Further tests compare the reported origin, the near misses and the names read source
// by source. Lookups that might hang, or that run under a system call filter, go into a forked
// child that answers through a pipe.
enum class Source { hal_policy, etc_snippet, usr_lib_snippet, usr_share_snippet, xorg_conf };

// The paths have no leading slash, because they are joined to a temporary root. The expected texts
// of the near-miss and every-source tables spell out the same relative paths, so a change here has
// to be made there too.
const char* path_of(Source source) {
  switch (source) {
    case Source::hal_policy: return "usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi";
    case Source::etc_snippet: return "etc/X11/xorg.conf.d/99-input-tavrix.conf";
    case Source::usr_lib_snippet: return "usr/lib/X11/xorg.conf.d/99-input-tavrix.conf";
    case Source::usr_share_snippet: return "usr/share/X11/xorg.conf.d/99-input-tavrix.conf";
    case Source::xorg_conf: return "etc/X11/xorg.conf";
  }
  // None of the five enumerators gets here. It gives the function a return value for an integer
  // cast to Source from outside the enumeration.
  return "";
}

struct SourceFile {
  Source source;
  std::string text;
};

// A copy of one lookup's outcome, taken before the local buffer goes away, so tests can compare
// two lookups or hold one while files change.
struct Lookup {
  int result;
  std::string name;
  bool overrun;  // a byte past the 32-byte buffer changed
};

// Neither NUL nor an ASCII character, so a stray terminator or letter written past the name buffer
// shows up as a changed byte.
constexpr unsigned char sentinel = 0xad;

// GoogleTest builds a new fixture for each test, so files written to root in one test cannot be
// seen in another. Tests that loop over a table go further and use a TempDir per row.
class MonitorNameTest : public ::testing::Test {
 protected:
  void SetUp() override { set_monitor_config_root_for_testing(root.path()); }
  // Table tests leave the lookup pointed at a row's own TempDir, which is gone by now. Resetting
  // here keeps that stale root from reaching the next test.
  void TearDown() override { set_monitor_config_root_for_testing(""); }

  void write_source(Source source, const std::string& text) { write_source_below(root, source, text); }

  // A case's own tree of sources, read from now on.
  void write_sources(const TempDir& case_root, const std::vector<SourceFile>& files) {
    // The caller owns case_root and has to keep it in scope until its last lookup. The root set
    // here replaces the fixture's, so files put there by write_source are no longer read.
    set_monitor_config_root_for_testing(case_root.path());
    for (const SourceFile& file : files) write_source_below(case_root, file.source, file.text);
  }

  // ASSERT_TRUE returns from this helper alone, which is why it returns void. After a failed write
  // the calling test still goes on, with the failure recorded.
  static void write_source_below(const TempDir& tree, Source source, const std::string& text) {
    const std::string path = tree / path_of(source);
    // Cutting at the last slash leaves the directory: a path ending in etc/X11/xorg.conf gives one
    // ending in etc/X11.
    make_dirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(write_file(path, text));
  }

  // The caller clears the buffer; what lies beyond it is a sentinel.
  Lookup lookup() {
    // Twice the 32-byte name buffer: the first half is cleared for the lookup, the second keeps
    // the sentinel, so an overrun of up to 32 bytes lands in memory this function owns.
    std::array<char, 64> buffer;
    buffer.fill(static_cast<char>(sentinel));
    std::fill(buffer.begin(), buffer.begin() + kMonitorNameSize, '\0');
    int result = find_touch_monitor_name(buffer.data());
    bool overrun = false;
    for (size_t i = kMonitorNameSize; i < buffer.size(); ++i) {
      // The cast matters where char is signed: there the stored 0xad reads back as -83 and would
      // never equal the unsigned sentinel.
      if (static_cast<unsigned char>(buffer[i]) != sentinel) overrun = true;
    }
    // Ends the string inside the first 32 bytes even if the lookup filled them all, so building
    // the name cannot run on into the sentinels. It touches no guarded byte and so cannot hide an
    // overrun.
    buffer[kMonitorNameSize - 1] = '\0';
    return {result, buffer.data(), overrun};
  }

  TempDir root;
};

// The element is left open so that each row chooses what follows the name. This string and the
// three below have to stay above the tables that use them, since globals in one source file are
// initialized in the order they are defined.
const std::string merge_line = R"(<merge key="input.x11_options.Monitor" type="string">)";
// With its terminator this takes 31 + 1 = 32 bytes and just fits the buffer; name_32 would need
// 33. The different letters show in a failure which of the two came back.
const std::string name_31(31, 'N');
const std::string name_32(32, 'L');
// Text appended to this starts a second read though it belongs to the same line. Rows use that to
// show that the second piece is judged by itself: an Option there counts even though the line
// began with a hash.
const std::string comment_piece = "#" + std::string(253, 'x');  // one whole 254-character read

// An empty files list means nothing is configured. Rows with result 0 expect the name CRT1, so the
// buffer is checked on failure as well as on success.
struct NameCase {
  const char* what;
  std::vector<SourceFile> files;
  int result;
  std::string name;
};

// Rows are grouped by the source whose rules they exercise, then by name length and source order.
// Lengths are chosen to meet the 254-character read: 247 blanks plus the 7 letters of Monitor fill
// one piece exactly, so the quoted name falls into the next piece and the row expects CRT1. An
// empty merge element expects "/merge>\n", as the '<' right after the tag is passed over and the
// rest of the line is taken.
const std::vector<NameCase> name_cases = {
    // HAL policy file
    {"merge element", {{Source::hal_policy, merge_line + "VGA1</merge>\n"}}, 1, "VGA1"},
    {"no closing tag keeps the newline", {{Source::hal_policy, merge_line + "VGA1\n"}}, 1, "VGA1\n"},
    {"empty element yields the closing tag",
     {{Source::hal_policy, merge_line + "</merge>\n" + merge_line + "VGA1</merge>\n"}}, 1,
     "/merge>\n"},
    {"no '>' yields nothing, next line read",
     {{Source::hal_policy, "Monitor VGA1\n" + merge_line + "LVDS1</merge>\n"}}, 1, "LVDS1"},
    {"no '>' alone yields nothing", {{Source::hal_policy, "Monitor VGA1\n"}}, 0, "CRT1"},

    // input snippet
    {"quoted option", {{Source::etc_snippet, "    Option \"Monitor\" \"VGA1\"\n"}}, 1, "VGA1"},
    {"tab before the value", {{Source::etc_snippet, "Option \"Monitor\"\t\"VGA1\"\n"}}, 1, "VGA1"},
    {"unquoted value yields nothing, next line read",
     {{Source::etc_snippet, "Option \"Monitor\" VGA1\nOption \"Monitor\" \"LVDS1\"\n"}}, 1,
     "LVDS1"},
    {"Monitor inside an identifier yields nothing, next line read",
     {{Source::etc_snippet, "Identifier \"Touch Monitor\"\n  Option \"Monitor\" \"LVDS1\"\n"}}, 1,
     "LVDS1"},
    {"snippet without final newline", {{Source::etc_snippet, "Option \"Monitor\" \"VGA1\""}}, 1,
     "VGA1"},
    // What an earlier, longer line left in the buffer must not be read.
    {"Monitor at the very end of the file",
     {{Source::etc_snippet, "#1234567 \"STALE\"\nMonitor"}}, 0, "CRT1"},
    {"Monitor at the very end of a 254-character piece",
     {{Source::etc_snippet, std::string(247, ' ') + "Monitor\" \"VGA1\"\n"}}, 0, "CRT1"},
    {"option line after a long comment",
     {{Source::etc_snippet, comment_piece + "Option \"Monitor\" \"VGA1\"\n"}}, 1, "VGA1"},
    // Comment lines are passed over, as the X server passes over them.
    {"commented-out option yields nothing",
     {{Source::etc_snippet, "# Option \"Monitor\" \"VGA1\"\n"}}, 0, "CRT1"},
    {"comment after blanks, then the option",
     {{Source::etc_snippet, " \t\v#Option \"Monitor\" \"VGA1\"\n    Option \"Monitor\" \"LVDS1\"\n"}},
     1, "LVDS1"},
    {"a hash after the value is no comment line",
     {{Source::etc_snippet, "Option \"Monitor\" \"VGA1\" # panel\n"}}, 1, "VGA1"},

    // main configuration file
    {"option after the tavrix driver",
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"VGA1\"\n"}}, 1, "VGA1"},
    {"tab inside the driver line, comment after the value",
     {{Source::xorg_conf,
       "Section \"InputDevice\"\n\tDriver\t\"tavrix\"\n    Option \"Monitor\" \"VGA1\" # panel\n"}},
     1, "VGA1"},
    {"option before the driver only",
     {{Source::xorg_conf, "Option \"Monitor\" \"VGA1\"\nDriver \"tavrix\"\n"}}, 0, "CRT1"},
    {"driver keyword is case-sensitive",
     {{Source::xorg_conf, "driver \"tavrix\"\nOption \"Monitor\" \"VGA1\"\n"}}, 0, "CRT1"},
    {"space inside the value cuts it",
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"VGA 1\"\n"}}, 1, "VGA"},
    {"tab between the fields becomes the value",
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\"\t\"VGA1\"\n"}}, 1, "\t"},
    {"option without a value ends the lookup",
     {{Source::xorg_conf,
       "Driver \"tavrix\"\nOption \"Monitor\"\nOption \"Monitor\" \"VGA1\"\n"}},
     0, "CRT1"},
    {"commented option",
     {{Source::xorg_conf, "Driver \"tavrix\"\n   # Option \"Monitor\" \"VGA1\"\n"}}, 0, "CRT1"},
    {"the driver flag outlives its section",
     {{Source::xorg_conf,
       "Section \"InputDevice\"\n Driver \"tavrix\"\nEndSection\n"
       "Section \"InputDevice\"\n Driver \"other\"\n Option \"Monitor\" \"VGA1\"\nEndSection\n"}},
     1, "VGA1"},
    {"driver line in the rest of a long comment",
     {{Source::xorg_conf, comment_piece + "Driver \"tavrix\"\nOption \"Monitor\" \"VGA1\"\n"}}, 1,
     "VGA1"},
    {"option line in the rest of a long comment",
     {{Source::xorg_conf, "Driver \"tavrix\"\n" + comment_piece + "Option \"Monitor\" \"VGA1\"\n"}},
     1, "VGA1"},
    {"blank lines and a driver without a second token",
     {{Source::xorg_conf, "\n \t\v\nDriver\nDriver \"tavrix\"\nOption \"Monitor\" \"VGA1\"\n"}}, 1,
     "VGA1"},

    // names that do not fit are refused and the search goes on
    {"31 characters fit", {{Source::hal_policy, merge_line + name_31 + "</merge>\n"}}, 1, name_31},
    {"32 characters from the policy file are refused",
     {{Source::hal_policy, merge_line + name_32 + "</merge>\n" + merge_line + "VGA1</merge>\n"}}, 1,
     "VGA1"},
    {"a name nearly a whole piece long",
     {{Source::hal_policy, merge_line + std::string(190, 'L') + "\n"},
      {Source::etc_snippet, "Option \"Monitor\" \"VGA1\"\n"}},
     1, "VGA1"},
    {"32 characters from a snippet are refused",
     {{Source::etc_snippet, "Option \"Monitor\" \"" + name_32 + "\"\n"}}, 0, "CRT1"},
    {"31 characters from the main file fit",
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"" + name_31 + "\"\n"}}, 1,
     name_31},
    {"32 characters from the main file are refused",
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"" + name_32 +
                              "\"\nOption \"Monitor\" \"VGA1\"\n"}},
     1, "VGA1"},

    // order of the sources
    {"nothing configured", {}, 0, "CRT1"},
    {"a snippet that yields nothing passes on to the next directory",
     {{Source::etc_snippet, "Identifier \"touch\"\n"},
      {Source::usr_lib_snippet, "Option \"Monitor\" \"DP2\"\n"}},
     1, "DP2"},
    {"snippets that yield nothing pass on to the main file",
     {{Source::hal_policy, "<deviceinfo version=\"0.2\">\n"},
      {Source::etc_snippet, "Identifier \"touch\"\n"},
      {Source::usr_share_snippet, "Option \"Monitor\" VGA1\n"},
      {Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"HDMI1\"\n"}},
     1, "HDMI1"},
};

TEST_F(MonitorNameTest, YieldsTheNameOfEachExampleConfiguration) {
  for (const NameCase& c : name_cases) {
    SCOPED_TRACE(c.what);
    // A new tree per row, so no file of an earlier row can supply the name.
    TempDir case_root;
    write_sources(case_root, c.files);
    Lookup found = lookup();
    EXPECT_EQ(found.result, c.result);
    EXPECT_EQ(found.name, c.name);
    EXPECT_FALSE(found.overrun);
  }
}

// The input snippet the package ships among its examples, copied into place
// as it says, names its monitor to Kivo and leaves no near miss.
TEST_F(MonitorNameTest, TheShippedSnippetNamesItsMonitor) {
  const std::optional<std::string> example = read_file(KIVO_EXAMPLE_SNIPPET);
  // Has to come before the dereference below, and it has to be an ASSERT so the test stops if the
  // example cannot be read.
  ASSERT_TRUE(example) << KIVO_EXAMPLE_SNIPPET;
  write_source(Source::etc_snippet, *example);
  const Lookup found = lookup();
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.name, "HDMI-1");
  EXPECT_TRUE(find_monitor_near_misses().empty());
}

// The first name refused for its length is kept, so Kivo can warn of it.
TEST_F(MonitorNameTest, KeepsTheFirstNameRefusedForItsLength) {
  // An empty too_long means that no name was refused.
  struct Case {
    const char* what;
    std::vector<SourceFile> files;
    std::string too_long;
  };
  // Differs from name_32 in letter and length. In the second row the snippet's 32 letters L are
  // refused before the main file's 33 letters M, and the expected text tells which of them was
  // kept.
  const std::string name_33(33, 'M');
  const Case cases[] = {
      {"none refused", {{Source::etc_snippet, "Option \"Monitor\" \"" + name_31 + "\"\n"}}, ""},
      {"a refused snippet name",
       {{Source::etc_snippet, "Option \"Monitor\" \"" + name_32 + "\"\n"},
        {Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"" + name_33 + "\"\n"}},
       name_32},
      {"a refused policy name before a good one",
       {{Source::hal_policy, merge_line + name_33 + "</merge>\n" + merge_line + "VGA1</merge>\n"}},
       name_33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir case_root;
    write_sources(case_root, c.files);
    char name[kMonitorNameSize] = {};
    // A leftover value, so the first row, which expects an empty string, passes only if the lookup
    // clears the report when it refuses nothing.
    std::string too_long = "stale";
    find_touch_monitor_name(name, nullptr, &too_long);
    EXPECT_EQ(too_long, c.too_long);
  }
}

// Each source wins over all that come after it.
TEST_F(MonitorNameTest, EarlierSourcesWin) {
  // The rows stand in the order of precedence, and winners has the matching name at the same
  // index. A new source has to be added at the same place in both.
  const std::vector<SourceFile> all = {
      {Source::hal_policy, merge_line + "VGA1</merge>\n"},
      {Source::etc_snippet, "Option \"Monitor\" \"DP1\"\n"},
      {Source::usr_lib_snippet, "Option \"Monitor\" \"DP2\"\n"},
      {Source::usr_share_snippet, "Option \"Monitor\" \"DP3\"\n"},
      {Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"HDMI1\"\n"},
  };
  const std::array<const char*, 5> winners = {"VGA1", "DP1", "DP2", "DP3", "HDMI1"};
  for (const SourceFile& file : all) write_source(file.source, file.text);
  // All five files exist at the start and the current winner is deleted after each round: VGA1 is
  // found first, then DP1 once the policy file is gone, and so on down to HDMI1. After the fifth
  // removal nothing is left and the default has to come back.
  for (size_t first = 0; first < all.size(); ++first) {
    SCOPED_TRACE(path_of(all[first].source));
    Lookup found = lookup();
    EXPECT_EQ(found.result, 1);
    EXPECT_EQ(found.name, winners[first]);
    // An ASSERT, because a file left in place would go on winning and make all later rounds fail
    // too.
    ASSERT_EQ(remove((root / path_of(all[first].source)).c_str()), 0);
  }
  Lookup found = lookup();
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.name, "CRT1");
}

// The seam moves every source; without it the real paths are read.
TEST_F(MonitorNameTest, ReadsNothingOutsideTheConfiguredRoot) {
  write_source(Source::etc_snippet, "Option \"Monitor\" \"DP1\"\n");
  EXPECT_EQ(lookup().name, "DP1");
  // This directory is never created. The snippet still exists one level up, so a result of 0 shows
  // that the lookup follows the new root.
  set_monitor_config_root_for_testing(root / "elsewhere");
  EXPECT_EQ(lookup().result, 0);
}

struct OriginCase {
  const char* what;
  std::vector<SourceFile> files;
  int result;
  bool decided;  // a line decided; then source and line tell which
  Source source;
  int line;
  bool ended_without_value;
};

const std::vector<OriginCase> origin_cases = {
    {"nothing configured", {}, 0, false, Source::hal_policy, 0, false},
    {"policy file, third line",
     {{Source::hal_policy, "<deviceinfo>\n<device>\n" + merge_line + "VGA1</merge>\n"}}, 1, true,
     Source::hal_policy, 3, false},
    {"snippet in the second directory after one that yields nothing",
     {{Source::etc_snippet, "Identifier \"touch\"\n"},
      {Source::usr_lib_snippet, "Section \"InputClass\"\n\n  Option \"Monitor\" \"DP2\"\n"}},
     1, true, Source::usr_lib_snippet, 3, false},
    {"a long line read in pieces keeps its number",
     {{Source::etc_snippet, "# a\n" + comment_piece + "Option \"Monitor\" \"VGA1\"\n"}}, 1, true,
     Source::etc_snippet, 2, false},
    {"the line after a long one",
     {{Source::etc_snippet, comment_piece + "x\nOption \"Monitor\" \"VGA1\"\n"}}, 1, true,
     Source::etc_snippet, 2, false},
    {"a NUL byte before the newline still ends the line",
     {{Source::xorg_conf, "Driver \"tavrix\"\n#" + std::string(1, '\0') + "x\nOption \"Monitor\" \"VGA1\"\n"}},
     1, true, Source::xorg_conf, 3, false},
    {"a line that fills a whole piece with its newline",
     {{Source::etc_snippet, "#" + std::string(252, 'x') + "\nOption \"Monitor\" \"VGA1\"\n"}}, 1, true,
     Source::etc_snippet, 2, false},
    {"main file option without a value ends the search",
     {{Source::xorg_conf, "Section \"InputDevice\"\n Driver \"tavrix\"\n Option \"Monitor\"\n"}}, 0,
     true, Source::xorg_conf, 3, true},
};

TEST_F(MonitorNameTest, TellsTheLineThatDecided) {
  for (const OriginCase& c : origin_cases) {
    SCOPED_TRACE(c.what);
    TempDir case_root;
    write_sources(case_root, c.files);
    // A lookup without a report comes first, as the yardstick: asking for the origin must alter
    // neither the name nor the result.
    const Lookup plain = lookup();
    std::array<char, kMonitorNameSize> name{};
    MonitorNameOrigin origin{"stale", 99, true};
    EXPECT_EQ(find_touch_monitor_name(name.data(), &origin), c.result);
    EXPECT_EQ(std::string(name.data()), plain.name) << "the report changed the name";
    EXPECT_EQ(plain.result, c.result);
    EXPECT_EQ(origin.path, c.decided ? case_root / path_of(c.source) : "");
    EXPECT_EQ(origin.line, c.line);
    EXPECT_EQ(origin.ended_without_value, c.ended_without_value);
  }
}

// Lines meant for the touch monitor that the lookup passes over, as txdat
// doctor names them: kind, file below the root, line and name, one a line.
struct NearMissCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, text
  std::string misses;
};

const std::vector<NearMissCase> near_miss_cases = {
    {"a sound snippet has none",
     {{path_of(Source::etc_snippet), "Driver \"tavrix\"\nOption \"Monitor\" \"VGA1\"\n"}}, ""},
    {"commented out, after blanks",
     {{path_of(Source::usr_share_snippet), " \t# Option \"Monitor\" \"VGA1\"\n"}},
     "commented usr/share/X11/xorg.conf.d/99-input-tavrix.conf 1 VGA1\n"},
    {"a comment without the option is no near miss",
     {{path_of(Source::xorg_conf), "# the Monitor section follows\n"}}, ""},
    // The snippet's rule asks only for the word Monitor; the main file's for both words.
    {"option name and driver in another case",
     {{path_of(Source::etc_snippet), "Option \"monitor\" \"VGA1\"\nOPTION \"Monitor\" \"VGA2\"\n"},
      {path_of(Source::xorg_conf),
       "driver \"tavrix\"\nOPTION \"Monitor\" \"VGA3\"\nOption \"Monitor\" \"VGA4\"\n"}},
     "case etc/X11/xorg.conf.d/99-input-tavrix.conf 1 VGA1\n"
     "case etc/X11/xorg.conf 1 \n"
     "case etc/X11/xorg.conf 2 VGA3\n"},
    // The snippet's rule reads the name between double quotes only; the main
    // file's reads a bare word too.
    {"a name without double quotes",
     {{path_of(Source::etc_snippet), "Driver \"tavrix\"\nOption \"Monitor\" HDMI-1\n"},
      {path_of(Source::xorg_conf), "Driver \"tavrix\"\nOption \"Monitor\" HDMI-2\n"}},
     "unquoted etc/X11/xorg.conf.d/99-input-tavrix.conf 2 HDMI-1\n"},
    // The X server reads every .conf file; only a tavrix section counts.
    {"other files: the tavrix section alone, its Driver line anywhere in it",
     {{"etc/X11/xorg.conf.d/50-touch.conf",
       "Section \"InputClass\"\n  Option \"Monitor\" \"VGA1\"\n  Driver \"tavrix\"\nEndSection\n"
       "Section \"InputClass\"\n  Driver \"libinput\"\n  Option \"Monitor\" \"VGA2\"\nEndSection\n"},
      {"etc/X11/xorg.conf.d/40-touch.conf",
       "Section \"InputClass\"\n Driver \"tavrix\"\n Option \"Monitor\" \"VGA4\"\n"},
      {"etc/X11/xorg.conf.d/60-touch.conf.bak",
       "Section \"InputClass\"\n Driver \"tavrix\"\n Option \"Monitor\" \"VGA5\"\n"}},
     "other etc/X11/xorg.conf.d/40-touch.conf 3 VGA4\n"
     "other etc/X11/xorg.conf.d/50-touch.conf 2 VGA1\n"},
};

TEST_F(MonitorNameTest, NamesTheNearMisses) {
  for (const NearMissCase& c : near_miss_cases) {
    SCOPED_TRACE(c.what);
    TempDir case_root;
    set_monitor_config_root_for_testing(case_root.path());
    for (const auto& [path, text] : c.files) {
      make_dirs((case_root / path).substr(0, (case_root / path).rfind('/')));
      ASSERT_TRUE(write_file(case_root / path, text));
    }
    // The misses are joined into one text, so a single comparison covers their kinds, their number
    // and their order.
    std::string misses;
    for (const MonitorNearMiss& miss : find_monitor_near_misses()) {
      // The last branch takes whatever the three tests before it do not match, so a new
      // NearMissKind would be printed as "unquoted" until it gets a branch here.
      const char* kind = miss.kind == NearMissKind::other_file      ? "other"
                         : miss.kind == NearMissKind::case_differs  ? "case"
                         : miss.kind == NearMissKind::commented_out ? "commented"
                                                                    : "unquoted";
      // Drops the root and the slash after it, hence the + 1, so the text does not depend on the
      // temporary directory's name.
      misses += std::string(kind) + " " + miss.path.substr(case_root.path().size() + 1) + " " +
                std::to_string(miss.line) + " " + miss.name + "\n";
    }
    EXPECT_EQ(misses, c.misses);
  }
}

// Each source read on its own, as txdat doctor reads them to say which name
// was not used: source below the root, line and name, one a line.
struct EverySourceCase {
  const char* what;
  std::vector<SourceFile> files;
  std::string names;
};

// Names are expected in the order of precedence, with at most one line per source. Sources without
// a usable name leave no line at all, which includes a main file whose Option has no value.
const std::vector<EverySourceCase> every_source_cases = {
    {"nothing configured", {}, ""},
    {"the policy file over the snippet",
     {{Source::hal_policy, merge_line + "VGA1</merge>\n"},
      {Source::etc_snippet, "Option \"Monitor\" \"screen\"\n"}},
     "usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi 1 VGA1\n"
     "etc/X11/xorg.conf.d/99-input-tavrix.conf 1 screen\n"},
    {"every source, a snippet that yields nothing passed by",
     {{Source::hal_policy, merge_line + "VGA1</merge>\n"},
      {Source::etc_snippet, "Identifier \"touch\"\n"},
      {Source::usr_lib_snippet, "\nOption \"Monitor\" \"DP2\"\n"},
      {Source::usr_share_snippet, "Option \"Monitor\" \"DP3\"\n"},
      {Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"HDMI1\"\n"}},
     "usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi 1 VGA1\n"
     "usr/lib/X11/xorg.conf.d/99-input-tavrix.conf 2 DP2\n"
     "usr/share/X11/xorg.conf.d/99-input-tavrix.conf 1 DP3\n"
     "etc/X11/xorg.conf 2 HDMI1\n"},
    {"a main file option without a value yields nothing",
     {{Source::etc_snippet, "Option \"Monitor\" \"DP1\"\n"},
      {Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\"\n"}},
     "etc/X11/xorg.conf.d/99-input-tavrix.conf 1 DP1\n"},
};

TEST_F(MonitorNameTest, ReadsEverySourceOnItsOwnAndTheFirstIsTheLookupsName) {
  for (const EverySourceCase& c : every_source_cases) {
    SCOPED_TRACE(c.what);
    TempDir case_root;
    write_sources(case_root, c.files);
    std::string names;
    const std::vector<MonitorNameSource> sources = find_monitor_names_of_every_source();
    for (const MonitorNameSource& source : sources) {
      names += source.origin.path.substr(case_root.path().size() + 1) + " " +
               std::to_string(source.origin.line) + " " + source.name + "\n";
    }
    EXPECT_EQ(names, c.names);
    const Lookup plain = lookup();
    // Ties the two functions together: the first name of the full list has to be the one the plain
    // lookup picks. The check for empty is needed because front() on an empty vector is undefined;
    // such rows are covered by the comparison of names.
    if (!sources.empty()) {
      EXPECT_EQ(plain.name, sources.front().name);
    }
  }
}

// What may sit at a source in place of a file: the lookup must neither wait
// for a writer nor read a device without end.
enum class Oddity { fifo, link_to_dev_zero, directory };

// The files are ordinary sources placed beside the odd one. None of them may use odd_source, or
// mkfifo and symlink would fail because the path exists.
struct OddCase {
  const char* what;
  Source odd_source;
  Oddity oddity;
  std::vector<SourceFile> files;
  int result;
  std::string name;
};

// Where a good file is given, it sits at a source after the odd one, so its name comes back only
// if the lookup passes the odd one and goes on. The xorg.conf rows have nothing after them and
// expect the default.
const std::vector<OddCase> odd_cases = {
    {"FIFO as the policy file", Source::hal_policy, Oddity::fifo,
     {{Source::etc_snippet, "Option \"Monitor\" \"DP1\"\n"}}, 1, "DP1"},
    {"link to /dev/zero as a snippet", Source::etc_snippet, Oddity::link_to_dev_zero,
     {{Source::usr_lib_snippet, "Option \"Monitor\" \"DP2\"\n"}}, 1, "DP2"},
    {"FIFO as a snippet", Source::usr_share_snippet, Oddity::fifo,
     {{Source::xorg_conf, "Driver \"tavrix\"\nOption \"Monitor\" \"HDMI1\"\n"}}, 1, "HDMI1"},
    {"FIFO as xorg.conf", Source::xorg_conf, Oddity::fifo, {}, 0, "CRT1"},
    {"link to /dev/zero as xorg.conf", Source::xorg_conf, Oddity::link_to_dev_zero, {}, 0, "CRT1"},
    {"directory as xorg.conf", Source::xorg_conf, Oddity::directory, {}, 0, "CRT1"},
};

// What `ask` replies when run in a forked child, or nullopt when no reply
// comes within 5 s: the child is then killed, so a lookup that hangs or
// spins shows as a failure instead of stopping the suite.
std::optional<std::string> reply_from_child(const std::function<std::string()>& ask) {
  int answer[2];
  if (pipe(answer) != 0) return std::nullopt;
  // Empties the stdio buffers before the fork, so the child does not inherit unwritten output that
  // could then appear twice.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    const std::string reply = ask();
    // _exit runs no destructors and no exit handlers, so the child leaves the parent's temporary
    // trees in place and does not run the rest of the test program. The parent goes by the reply
    // and does not look at this exit code.
    _exit(write(answer[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) ? 0 : 1);
  }
  // Without this the parent would itself hold the pipe open for writing. With it, a child that
  // dies silently closes the last write end, poll wakes at once and read returns 0, so a crash
  // gives an empty reply and not nullopt.
  close(answer[1]);
  pollfd ready{answer[0], POLLIN, 0};
  // fork returns -1 on failure, and the child > 0 tests keep that value from kill, where -1 would
  // mean every process the user may signal.
  const bool answered = child > 0 && poll(&ready, 1, 5000) == 1;
  // Has to come before waitpid, which would otherwise block for as long as the child hangs.
  if (!answered && child > 0) kill(child, SIGKILL);
  std::array<char, 64> reply{};
  // One read is enough for these short replies, such as "1 HDMI1", each written with a single
  // call. Anything beyond 63 characters would be cut.
  const ssize_t n = answered ? read(answer[0], reply.data(), reply.size() - 1) : 0;
  close(answer[0]);
  int status = 0;
  // Collects the child on both paths, so no zombie stays behind; the early return for a missing
  // reply comes after it for that reason.
  if (child > 0) waitpid(child, &status, 0);
  if (!answered) return std::nullopt;
  return std::string(reply.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

TEST_F(MonitorNameTest, PassesOverWhatIsNotARegularFile) {
  for (const OddCase& c : odd_cases) {
    SCOPED_TRACE(c.what);
    TempDir case_root;
    write_sources(case_root, c.files);
    const std::string odd = case_root / path_of(c.odd_source);
    // The odd source may lie in a directory that none of the row's files created, and some rows
    // have no files at all.
    make_dirs(odd.substr(0, odd.rfind('/')));
    switch (c.oddity) {
      case Oddity::fifo: ASSERT_EQ(mkfifo(odd.c_str(), 0644), 0); break;
      case Oddity::link_to_dev_zero: ASSERT_EQ(symlink("/dev/zero", odd.c_str()), 0); break;
      case Oddity::directory: make_dirs(odd); break;
    }

    // The child inherits the configured root through fork. It sends its findings back as text,
    // because a failed expectation recorded in the child would be lost when it exits.
    const std::optional<std::string> reply = reply_from_child([this] {
      const Lookup found = lookup();
      return std::to_string(found.result) + " " + found.name;
    });
    EXPECT_TRUE(reply) << "the lookup did not return within 5 s";
    if (reply) {
      EXPECT_EQ(*reply, std::to_string(c.result) + " " + c.name);
    }
  }
}

// Counting lines costs a position query per piece, so Kivo's own lookup,
// which asks no origin, must make none: a forked child traps every lseek
// (ftell's system call) with seccomp and counts them.
#if defined(__x86_64__) || defined(__aarch64__)
volatile sig_atomic_t position_queries = 0;

// Runs in place of each trapped lseek, as the filter raises SIGSYS without carrying out the call.
// The saved registers are restored when the handler returns, so writing the return register
// decides what the caller sees: a negative error number, here the one for a file that cannot seek.
void count_position_query(int, siginfo_t*, void* context) {
  ++position_queries;
  auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  machine->gregs[REG_RAX] = -ESPIPE;
#else
  machine->regs[0] = static_cast<unsigned long long>(-ESPIPE);
#endif
}

// Works on the calling process and cannot be undone, so it belongs in a forked child. A false
// return means the handler or the filter could not be installed.
bool trap_position_queries() {
  struct sigaction action {};
  action.sa_sigaction = count_position_query;
  // Needed for the three-argument handler, which gets the saved registers through its context.
  action.sa_flags = SA_SIGINFO;
  // The handler goes in before the filter. A trapped call without one would meet the default
  // action of SIGSYS, which ends the process.
  if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
  // Loads the system call number and compares it with lseek. On a match the jump of 0 goes on to
  // the trap; otherwise the jump of 1 skips it and lands on the allow.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // An unprivileged process may install a filter only after giving up new privileges, so the order
  // of the two calls matters.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST_F(MonitorNameTest, KivosOwnLookupMakesNoPositionQueries) {
  std::string snippet;
  for (int i = 0; i < 1000000; ++i) snippet += "#\n";
  write_source(Source::etc_snippet, snippet + "Option \"Monitor\" \"VGA1\"\n");
  // Both trees are written in the parent, before the trap exists, so writing them adds nothing to
  // the count.
  TempDir small;
  write_source_below(small, Source::etc_snippet, "#\n#\nOption \"Monitor\" \"VGA1\"\n");

  const std::optional<std::string> reply = reply_from_child([&] {
    if (!trap_position_queries()) return std::string("no seccomp");
    std::array<char, kMonitorNameSize> name{};
    const bool found = find_touch_monitor_name(name.data()) == 1 && std::string(name.data()) == "VGA1";
    // Kept before the second lookup, so that the reply can give the two counts apart: a reply of
    // "found 0 3" means none without a report and three with one.
    const int plain = position_queries;
    set_monitor_config_root_for_testing(small.path());  // a report counts, which shows the trap works
    MonitorNameOrigin origin;
    find_touch_monitor_name(name.data(), &origin);
    return std::string(found ? "found" : "not found") + " " + std::to_string(plain) + " " +
           std::to_string(position_queries - plain);
  });
  ASSERT_TRUE(reply) << "the lookup did not return within 5 s";
  // Missing support for seccomp says nothing about the lookup, so the test is skipped and does not
  // fail.
  if (*reply == "no seccomp") GTEST_SKIP() << "seccomp filters are not available here";
  std::istringstream words(*reply);
  std::string found;
  // An empty reply, as from a crashed child, leaves both at -1, so the missing count cannot pass
  // for the expected 0.
  int plain = -1, counted = -1;
  words >> found >> plain >> counted;
  EXPECT_EQ(found, "found");
  EXPECT_EQ(plain, 0) << "position queries made without a report";
  // The small file has three lines, each read as one piece, and a query is due per piece. This
  // also guards the check above, since a trap that did not work would report 0 there as well.
  EXPECT_GE(counted, 3) << "the trap saw no query of the report's line count";
}
#endif

struct CutCase {
  std::string text;
  std::string after;  // every byte of the text's length on entry
};

TEST(CutAtBlanks, TerminatesEveryBlankOverTheWholeText) {
  // Expected strings with NULs inside are built with an explicit length, as a plain literal would
  // end at the first one: "a\0b\0c\0d" is 7 bytes. Newline is not among the blanks and stays.
  const std::vector<CutCase> cases = {
      {"Driver", "Driver"},
      {"Driver\t", std::string("Driver\0", 7)},
      {"a b\tc\vd", std::string("a\0b\0c\0d", 7)},
      {" \t\v", std::string("\0\0\0", 3)},
      {"line\nend", "line\nend"},
      {"", ""},
  };
  for (const CutCase& c : cases) {
    // The function writes into its argument, so it gets a modifiable copy with its own terminator.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    text.push_back('X');  // past the terminator: left alone
    // 1 is expected for any text, even an empty one or one without blanks; the null pointer below
    // is the case that gives 0.
    EXPECT_EQ(cut_at_blanks(text.data()), 1);
    // Compares by the length on entry, so bytes after the first NUL are checked too and a function
    // that stopped at the first blank would fail.
    EXPECT_EQ(std::string(text.data(), c.text.size()), c.after) << c.text;
    EXPECT_EQ(text.back(), 'X');
  }
  EXPECT_EQ(cut_at_blanks(nullptr), 0);
}

}  // namespace
