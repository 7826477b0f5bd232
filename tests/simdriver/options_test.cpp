// The simulator's command line: accepted forms, their meaning, and refusals.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Feeds argument lists to parse_options and checks the outcome, the fields it fills and the
// wording of its errors. Two table tests carry most of the cases: an accepted row pairs its
// arguments with a lambda that looks at the fields those arguments should set, and a refused row
// pairs them with the start of the expected message. The lists hold no program name, so their
// first element is already an option. Each case gets a fresh SimOptions and error string, so
// nothing set by one row can hide a failure in the next.
struct Accepted {
  Args args;
  std::function<void(const SimOptions&)> check;
};

TEST(ParseOptions, NoArgumentsGiveTheDefaults) {
  SimOptions o;
  std::string error;
  ASSERT_EQ(parse_options({}, &o, &error), ParseOutcome::kRun);
  EXPECT_EQ(o.mapping.x_range.min, 1);
  EXPECT_EQ(o.mapping.x_range.max, 4095);
  EXPECT_EQ(o.mapping.y_range.min, 1);
  EXPECT_EQ(o.mapping.y_range.max, 4095);
  EXPECT_EQ(o.mapping.rotation, Rotation::k0);
  EXPECT_FALSE(o.mapping.invert_x);
  EXPECT_FALSE(o.mapping.invert_y);
  EXPECT_EQ(o.mapping.bend_percent, 0);
  // Holds until --screen names an area; both --screen rows in the next test expect it to turn
  // false.
  EXPECT_TRUE(o.whole_root);
  EXPECT_EQ(o.noise, 0);
  EXPECT_EQ(o.noise_shape, NoiseShape::kUniform);
  // The seed is an optional, so a run without --seed can be told apart from one given any number,
  // 0 included.
  EXPECT_FALSE(o.seed.has_value());
  EXPECT_EQ(o.aux, 0);
  EXPECT_EQ(o.output, "/etc/tavrix/CalibData");
  EXPECT_EQ(o.display, "");
  EXPECT_FALSE(o.verbose);
  EXPECT_FALSE(o.raw_only);
}

// Values may follow as the next argument or after '='. Only the first '=' separates, so
// --output=a=b yields the path "a=b".
TEST(ParseOptions, AcceptedFormsSetWhatTheySay) {
  const std::vector<Accepted> cases = {
      {{"--range", "0:65535"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.mapping.x_range.min, 0);
         // 65535 is the highest bound taken; the refused table has 0:65536 just past it.
         EXPECT_EQ(o.mapping.x_range.max, 65535);
         EXPECT_EQ(o.mapping.y_range.min, 0);
         EXPECT_EQ(o.mapping.y_range.max, 65535);
       }},
      {{"--x-range=10:20", "--y-range", "30:40"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.mapping.x_range.min, 10);
         EXPECT_EQ(o.mapping.x_range.max, 20);
         EXPECT_EQ(o.mapping.y_range.min, 30);
         EXPECT_EQ(o.mapping.y_range.max, 40);
       }},
      {{"--range", "5:6", "--y-range", "7:8"},  // the later option wins for its axis
       [](const SimOptions& o) {
         // --range first sets both axes to 5:6, then --y-range overwrites y alone: x keeps its
         // minimum of 5 while y's becomes 7.
         EXPECT_EQ(o.mapping.x_range.min, 5);
         EXPECT_EQ(o.mapping.y_range.min, 7);
       }},
      {{"--rotate", "90"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.rotation, Rotation::k90); }},
      {{"--rotate=180"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.rotation, Rotation::k180); }},
      {{"--rotate", "270"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.rotation, Rotation::k270); }},
      {{"--invert-x", "--invert-y"},
       [](const SimOptions& o) {
         EXPECT_TRUE(o.mapping.invert_x);
         EXPECT_TRUE(o.mapping.invert_y);
       }},
      {{"--screen", "800x600+10+20"},
       [](const SimOptions& o) {
         // Size comes before offset: 800x600+10+20 is 800 pixels wide and 600 high, with its first
         // pixel at (10, 20).
         EXPECT_FALSE(o.whole_root);
         EXPECT_EQ(o.mapping.area.width, 800);
         EXPECT_EQ(o.mapping.area.height, 600);
         EXPECT_EQ(o.mapping.area.x, 10);
         EXPECT_EQ(o.mapping.area.y, 20);
       }},
      {{"--screen=640x480"},
       [](const SimOptions& o) {
         EXPECT_FALSE(o.whole_root);
         EXPECT_EQ(o.mapping.area.width, 640);
         // The offset may be left out as a whole and is then 0,0. Half of one, as in 800x600+10,
         // is refused below.
         EXPECT_EQ(o.mapping.area.x, 0);
         EXPECT_EQ(o.mapping.area.y, 0);
       }},
      {{"--noise", "2.5", "--gaussian", "--seed", "4294967295"},
       [](const SimOptions& o) {
         // Fractions here such as 2.5 and 0.25 are exact in binary, so comparing doubles for
         // equality is sound.
         EXPECT_EQ(o.noise, 2.5);
         EXPECT_EQ(o.noise_shape, NoiseShape::kGaussian);
         // The largest 32-bit unsigned number; one more is refused below. An unset seed would fail
         // this comparison too.
         EXPECT_EQ(o.seed, 4294967295u);
       }},
      {{"--aux", "3"}, [](const SimOptions& o) { EXPECT_EQ(o.aux, 3); }},
      {{"--bend", "1"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.bend_percent, 1); }},
      {{"--bend", "-2.5"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.bend_percent, -2.5); }},
      {{"--bend=20"}, [](const SimOptions& o) { EXPECT_EQ(o.mapping.bend_percent, 20); }},
      {{"-o", "/tmp/x/CalibData", "-v", "--display", ":7", "--raw-only"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.output, "/tmp/x/CalibData");
         EXPECT_TRUE(o.verbose);
         EXPECT_EQ(o.display, ":7");
         EXPECT_TRUE(o.raw_only);
       }},
      {{"--output=a=b"}, [](const SimOptions& o) { EXPECT_EQ(o.output, "a=b"); }},
      {{"-vo", "/tmp/y"},
       [](const SimOptions& o) {
         // Short options can share one dash: v takes no value, so o follows in the same argument
         // and its path is the next one.
         EXPECT_TRUE(o.verbose);
         EXPECT_EQ(o.output, "/tmp/y");
       }},
      {{"-o/tmp/z", "--noise=0.25"},
       [](const SimOptions& o) {
         // A short option's value may also be attached directly, with no '=' between them.
         EXPECT_EQ(o.output, "/tmp/z");
         EXPECT_EQ(o.noise, 0.25);
       }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SimOptions o;
    std::string error;
    // The assertion ends the whole test at the first row that doesn't parse, because the field
    // checks would mean little on options left by a failed parse.
    ASSERT_EQ(parse_options(c.args, &o, &error), ParseOutcome::kRun) << error;
    c.check(o);
  }
}

// Help ends the parsing where it is met: "-h --bogus" gives kHelp although --bogus alone is an
// error. In "-vh" it is found behind another flag in the same argument.
TEST(ParseOptions, HelpWinsOverWhatFollows) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"-h", "--bogus"}, Args{"-vh"}}) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(parse_options(args, &o, &error), ParseOutcome::kHelp);
  }
}

// The message is only a beginning, so a row may stop before the hint in parentheses: the row for
// --rotate 45 spells it out, the one for 360 does not.
struct Refused {
  Args args;
  const char* error;
};

// The rows fix the edges of the grammar. A range needs its minimum below its maximum, so 5:5 fails
// like 9:3. A number must be used up to its last character, which refuses 4095x and 2px, and a
// plus sign or an exponent is refused even where the value would fit. Long names can't be
// shortened (--ran), and after "--" even -v is a plain argument. Errors name the long option, also
// when -o was typed.
TEST(ParseOptions, RefusedFormsSayWhy) {
  const std::vector<Refused> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"9"}, "unexpected argument '9'"},
      {{"--output"}, "option '--output' needs a value"},
      {{"--verbose=yes"}, "option '--verbose' takes no value"},
      {{"--range", "5:5"}, "invalid value '5:5' for --range"},
      {{"--range", "9:3"}, "invalid value '9:3' for --range"},
      {{"--range", "0:65536"}, "invalid value '0:65536' for --range"},
      {{"--x-range", "-1:10"}, "invalid value '-1:10' for --x-range"},
      {{"--y-range", "1:"}, "invalid value '1:' for --y-range"},
      {{"--range", "1-4095"}, "invalid value '1-4095' for --range"},
      {{"--range", "1:4095x"}, "invalid value '1:4095x' for --range"},
      {{"--rotate", "45"}, "invalid value '45' for --rotate (expected 0, 90, 180 or 270)"},
      {{"--rotate", "360"}, "invalid value '360' for --rotate"},
      {{"--rotate", "-90"}, "invalid value '-90' for --rotate"},
      {{"--noise", "-1"}, "invalid value '-1' for --noise"},
      {{"--noise", "nan"}, "invalid value 'nan' for --noise"},
      {{"--noise", "2px"}, "invalid value '2px' for --noise"},
      {{"--seed", "4294967296"}, "invalid value '4294967296' for --seed"},
      {{"--seed", "+1"}, "invalid value '+1' for --seed"},
      {{"--aux", "-1"}, "invalid value '-1' for --aux"},
      {{"--screen", "0x600"}, "invalid value '0x600' for --screen"},
      {{"--screen", "800x600+-1+0"}, "invalid value '800x600+-1+0' for --screen"},
      {{"--screen", "800x600+10"}, "invalid value '800x600+10' for --screen"},
      {{"--screen", "800"}, "invalid value '800' for --screen"},
      {{"--output", ""}, "invalid value '' for --output"},
      {{"--noise", "inf"}, "invalid value 'inf' for --noise"},
      {{"--noise=1e400"}, "invalid value '1e400' for --noise"},
      {{"--noise", "1e2"}, "invalid value '1e2' for --noise"},
      {{"--bend", "20.5"}, "invalid value '20.5' for --bend (expected a percentage from -20 to 20)"},
      {{"--bend", "-21"}, "invalid value '-21' for --bend"},
      {{"--bend", "+1"}, "invalid value '+1' for --bend"},
      {{"--bend", "--1"}, "invalid value '--1' for --bend"},
      {{"--bend", "1%"}, "invalid value '1%' for --bend"},
      {{"--bend", "-"}, "invalid value '-' for --bend"},
      {{"--ran", "1:2"}, "unknown option '--ran'"},
      {{"--", "-v"}, "unexpected argument '-v'"},
      {{"-o"}, "option '--output' needs a value"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse_options(c.args, &o, &error), ParseOutcome::kError);
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // matching prefix and npos otherwise, even if the text occurs later in the message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
