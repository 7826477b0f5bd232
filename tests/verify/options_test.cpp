// kivo-verify's command line: the forms it takes and the line it gives for each mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Runs parse_verify_options on a table of command lines and compares the outcome with the one
// written beside each. An OptionCase holds the arguments and what they must lead to; the single
// test puts a program name before them, parses, then looks at the options after kRun or at the
// message after kUsageError. The points and the error text hold marker values before the parse,
// which shows what the parser resets and what it leaves alone.
struct OptionCase {
  const char* name;
  std::vector<const char*> args;
  Parsed parsed;
  VerifyOptions options;  // on kRun
  const char* error;      // on kUsageError
};

// The options stand in the order points, threshold, timeout, json, and {5, 10, 30, false} are the
// defaults, so a row that sets one option also checks that the others keep theirs. The limits are
// tried on both sides: threshold 0 and timeout 86400 pass, while threshold 10001 and timeout 0 are
// refused with the value quoted as it was typed.
const OptionCase kCases[] = {
    {"defaults", {}, Parsed::kRun, {5, 10, 30, false}, ""},
    {"every option",
     {"--points", "9", "--threshold", "50", "--timeout", "2", "--json"},
     Parsed::kRun,
     {9, 50, 2, true},
     ""},
    {"equals forms", {"--points=9", "--threshold=0", "--timeout=86400"}, Parsed::kRun, {9, 0, 86400, false}, ""},
    {"the last one counts", {"--points", "9", "--points", "5"}, Parsed::kRun, {5, 10, 30, false}, ""},
    {"help", {"--json", "--help"}, Parsed::kHelp, {}, ""},
    {"short help", {"-h"}, Parsed::kHelp, {}, ""},
    {"points 4", {"--points", "4"}, Parsed::kUsageError, {}, "--points takes 5 or 9, not \"4\""},
    {"points 09", {"--points=09"}, Parsed::kUsageError, {}, "--points takes 5 or 9, not \"09\""},
    {"threshold with a sign",
     {"--threshold", "+5"},
     Parsed::kUsageError,
     {},
     "--threshold takes whole pixels from 0 to 10000, not \"+5\""},
    {"threshold with a fraction",
     {"--threshold", "7.5"},
     Parsed::kUsageError,
     {},
     "--threshold takes whole pixels from 0 to 10000, not \"7.5\""},
    {"threshold too large",
     {"--threshold", "10001"},
     Parsed::kUsageError,
     {},
     "--threshold takes whole pixels from 0 to 10000, not \"10001\""},
    {"threshold of many digits",
     {"--threshold", "99999999999999999999"},
     Parsed::kUsageError,
     {},
     "--threshold takes whole pixels from 0 to 10000, not \"99999999999999999999\""},
    {"timeout 0",
     {"--timeout", "0"},
     Parsed::kUsageError,
     {},
     "--timeout takes whole seconds from 1 to 86400, not \"0\""},
    {"timeout empty",
     {"--timeout="},
     Parsed::kUsageError,
     {},
     "--timeout takes whole seconds from 1 to 86400, not \"\""},
    {"value missing", {"--points"}, Parsed::kUsageError, {}, "option '--points' needs a value"},
    {"unknown option", {"--point", "5"}, Parsed::kUsageError, {}, "unknown option '--point'"},
    {"an abbreviation is no option", {"--thr=5"}, Parsed::kUsageError, {}, "unknown option '--thr'"},
    {"unknown letter", {"-x"}, Parsed::kUsageError, {}, "unknown option '-x'"},
    {"json takes no value", {"--json=1"}, Parsed::kUsageError, {}, "option '--json' takes no value"},
    {"a bare argument", {"9"}, Parsed::kUsageError, {}, "unexpected argument '9'"},
    {"an argument after --", {"--", "--json"}, Parsed::kUsageError, {}, "unexpected argument '--json'"},
    {"a value that begins with a dash",
     {"--threshold", "-5"},
     Parsed::kUsageError,
     {},
     "--threshold takes whole pixels from 0 to 10000, not \"-5\""},
    {"version", {"--version"}, Parsed::kVersion, {}, ""},
    {"help ends the reading", {"--help", "--bogus"}, Parsed::kHelp, {}, ""},
    {"a mistake before help counts", {"--bogus", "--help"}, Parsed::kUsageError, {}, "unknown option '--bogus'"},
};

TEST(Options, FormsAndMistakes) {
  for (const OptionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The parser gets a program name first, as main() would. No null pointer follows the last
    // argument, so the parse has to stop by the count.
    std::vector<const char*> argv = {"kivo-verify"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    VerifyOptions options;
    options.points = 77;  // the parse starts from the defaults, not from what was there
    std::string error = "untouched";
    const Parsed parsed = parse_verify_options(static_cast<int>(argv.size()), argv.data(), &options, &error);
    // A wrong outcome ends the whole test, so the rows after it are not tried; the trace names the
    // row.
    ASSERT_EQ(parsed, c.parsed);
    if (parsed == Parsed::kRun) {
      EXPECT_EQ(options.points, c.options.points);
      EXPECT_EQ(options.threshold, c.options.threshold);
      EXPECT_EQ(options.timeout, c.options.timeout);
      EXPECT_EQ(options.json, c.options.json);
      // A successful parse must not write to the error text. For help and version, neither the
      // options nor the text is checked.
      EXPECT_EQ(error, "untouched");
    } else if (parsed == Parsed::kUsageError) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
