// Command-line parsing for tx-simdriver: the shared option reader, strict numbers.
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "option_reader.h"
#include "tavrix_files.h"

// Turns the command line of tx-simdriver into a SimOptions and an outcome: run, show help or
// version, or stop with an error. parse_options resets the options, sets the default sample file
// and hands the arguments to the shared reader, with a callback that passes an option's index and
// value on to take_option. There numbers go through whole_number, parse_range, parse_area or the
// shared decimal reader before they are stored, and a non-empty return is the complaint about the
// value.
const char simdriver_synopsis[] =
    "usage: tx-simdriver [--range MIN:MAX] [--x-range MIN:MAX] [--y-range MIN:MAX]\n"
    "                    [--rotate DEGREES] [--invert-x] [--invert-y] [--bend PERCENT]\n"
    "                    [--noise PIXELS] [--gaussian] [--seed N] [--aux N]\n"
    "                    [--screen WxH[+X+Y]] [-o FILE] [--display NAME] [--raw-only] [-v]\n"
    "       tx-simdriver --help | --version\n";

// The limits told here are plain text. The checks in take_option and parse_range, and the wording
// given to bad, hold them separately, so a changed limit has to be changed in each place.
const char simdriver_help[] =
    "Simulates a tavrix touch controller: on every pointer button press on the X\n"
    "screen it writes the pointer position, in raw controller units, to CalibData\n"
    "before the release reaches any window. Each press is held for the moment the\n"
    "write takes (a passive grab on the root window, replayed at once), so every\n"
    "window still gets its own press and release, in order, after the sample.\n"
    "\n"
    "  --range MIN:MAX        raw range of both axes (default 1:4095)\n"
    "  --x-range MIN:MAX      raw range of the x axis\n"
    "  --y-range MIN:MAX      raw range of the y axis\n"
    "                         0 <= MIN < MAX <= 65535; the first pixel of the area\n"
    "                         gives MIN, the last MAX, presses outside the area the\n"
    "                         nearest edge. Kivo takes a 0 as no sample at all, so\n"
    "                         a range from 0 loses the touches on that edge.\n"
    "  --rotate DEGREES       panel turned 0, 90, 180 or 270 degrees clockwise\n"
    "                         against the screen (default 0)\n"
    "  --invert-x             mirror the raw x axis (after the rotation)\n"
    "  --invert-y             mirror the raw y axis (after the rotation)\n"
    "  --bend PERCENT         bend the panel as a resistive one bends: a press at a\n"
    "                         corner of the area lands PERCENT % of its distance from\n"
    "                         the centre further out (inwards when negative), others\n"
    "                         in proportion to their squared distance from the\n"
    "                         centre; -20 to 20, digits and a point (default 0)\n"
    "  --noise PIXELS         jitter each press by up to PIXELS on each axis\n"
    "                         before mapping (default 0; digits and a point, 2.5)\n"
    "  --gaussian             make the jitter gaussian, PIXELS its standard deviation\n"
    "  --seed N               seed of the jitter, 0..4294967295 (default: random,\n"
    "                         shown by --verbose)\n"
    "  --aux N                aux code written with each sample (default 0; Kivo\n"
    "                         stores codes above 3 as 0)\n"
    "  --screen WxH[+X+Y]     screen area the panel covers (default: the whole root\n"
    "                         window, following its size)\n"
    "  -o, --output FILE      sample file (default /etc/tavrix/CalibData)\n"
    "  --display NAME         X display (default $DISPLAY)\n"
    "  --raw-only             take no grab, only watch XInput 2 raw events: the\n"
    "                         sample then races the release, which suits clicks\n"
    "                         by hand but not xdotool's (its release follows the\n"
    "                         press within microseconds)\n"
    "  -v, --verbose          print each press and its sample on standard error\n"
    "  -h, --help             show this text\n"
    "  --version              print the version\n"
    "\n"
    "Runs until SIGINT, SIGTERM or SIGHUP. While it is stopped (a debugger,\n"
    "SIGSTOP), the pointer's presses wait for it. Exit status: 0 on a stop signal,\n"
    "--help or --version, 1 when the display or the sample directory is unusable,\n"
    "2 for a wrong command line.\n";

namespace {

// Far beyond any panel worth calibrating, and short of folding the area.
constexpr double kMostBendPercent = 20;

// Reads the whole text as one decimal number from low to high. On failure *value keeps what it
// had, so callers store a result only after a true return.
bool whole_number(const std::string& text, long long low, long long high, long long* value) {
  // strtoll by itself would skip leading blanks and accept a plus sign; requiring a digit or a
  // minus first refuses " 5" and "+5". The cast keeps isdigit defined for bytes above 127.
  if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(text.c_str(), &end, 10);
  // A lone "-" converts nothing and leaves end on the minus sign, so it fails here just as
  // trailing text such as "12a" does.
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = n;
  return true;
}

bool parse_range(const std::string& text, RawRange* range) {
  // The split is at the first colon. With "1:2:3" the second part is "2:3", which whole_number
  // refuses for its trailing text.
  const size_t colon = text.find(':');
  long long min = 0, max = 0;
  // The missing colon is tested first, before the position is used to cut the text. Equal ends are
  // refused too, since RawRange requires min < max.
  if (colon == std::string::npos || !whole_number(text.substr(0, colon), 0, 65535, &min) ||
      !whole_number(text.substr(colon + 1), 0, 65535, &max) || min >= max)
    return false;
  *range = {static_cast<int32_t>(min), static_cast<int32_t>(max)};
  return true;
}

// WxH, optionally followed by +X+Y; sizes positive, offsets not negative.
bool parse_area(const std::string& text, PanelArea* area) {
  const size_t times = text.find('x');
  if (times == std::string::npos) return false;
  // Offsets are looked for only after the x. In "800x600+10+20" the x is at 3 and the plus at 7,
  // so the height is the 3 characters from 4 on, "600".
  const size_t plus = text.find('+', times);
  const std::string size_h = text.substr(times + 1, plus == std::string::npos ? std::string::npos
                                                                              : plus - times - 1);
  long long w = 0, h = 0, x = 0, y = 0;
  // The upper bound INT32_MAX makes the narrowing casts below lossless.
  if (!whole_number(text.substr(0, times), 1, INT32_MAX, &w) ||
      !whole_number(size_h, 1, INT32_MAX, &h))
    return false;
  if (plus != std::string::npos) {
    // Both offsets or neither: "800x600+10" has no second plus and is refused. In "800x600+10+20"
    // the second plus is at 10, which leaves "10" for x and "20" for y.
    const size_t plus_y = text.find('+', plus + 1);
    if (plus_y == std::string::npos ||
        !whole_number(text.substr(plus + 1, plus_y - plus - 1), 0, INT32_MAX, &x) ||
        !whole_number(text.substr(plus_y + 1), 0, INT32_MAX, &y))
      return false;
  }
  *area = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
           static_cast<int32_t>(h)};
  return true;
}

}  // namespace

namespace {

// These values are indexes into kSimOptions, so both lists must keep the same order and a new
// option goes to the same place in each. Otherwise a value would reach the wrong case and bad
// would name the wrong option.
enum {
  kRange,
  kXRange,
  kYRange,
  kRotate,
  kInvertX,
  kInvertY,
  kBend,
  kNoise,
  kGaussian,
  kSeed,
  kAux,
  kScreen,
  kOutput,
  kDisplay,
  kRawOnly,
  kVerbose,
};
const std::vector<cli::Option> kSimOptions = {
    {"range", 0, cli::Takes::kValue},      {"x-range", 0, cli::Takes::kValue},
    {"y-range", 0, cli::Takes::kValue},    {"rotate", 0, cli::Takes::kValue},
    {"invert-x", 0, cli::Takes::kNothing}, {"invert-y", 0, cli::Takes::kNothing},
    {"bend", 0, cli::Takes::kValue},       {"noise", 0, cli::Takes::kValue},
    {"gaussian", 0, cli::Takes::kNothing}, {"seed", 0, cli::Takes::kValue},
    {"aux", 0, cli::Takes::kValue},        {"screen", 0, cli::Takes::kValue},
    {"output", 'o', cli::Takes::kValue},   {"display", 0, cli::Takes::kValue},
    {"raw-only", 0, cli::Takes::kNothing}, {"verbose", 'v', cli::Takes::kNothing},
};

// One option and its value into the options; what is wrong with the value, or "".
std::string take_option(size_t option, const std::string& value, SimOptions* o) {
  // Builds the complaint with the option's long name, as in: invalid value '45' for --rotate
  // (expected 0, 90, 180 or 270).
  const auto bad = [&](const char* expected) {
    return "invalid value '" + value + "' for --" + kSimOptions[option].name + " (expected " + expected + ")";
  };
  long long n = 0;
  RawRange range{};
  switch (option) {
    case kRange:
    case kXRange:
    case kYRange:
      if (!parse_range(value, &range)) return bad("MIN:MAX with 0 <= MIN < MAX <= 65535");
      // --range passes both tests and sets both axes, while the other two set one each. A later
      // call overwrites an earlier one, so --range taken after --x-range replaces the x range as
      // well.
      if (option != kYRange) o->mapping.x_range = range;
      if (option != kXRange) o->mapping.y_range = range;
      break;
    case kRotate: {
      // These two tests leave only 0, 90, 180 and 270, so n / 90 is an index from 0 to 3 into
      // turns; 270 gives 3, Rotation::k270.
      if (!whole_number(value, 0, 270, &n) || n % 90 != 0) return bad("0, 90, 180 or 270");
      static const Rotation turns[] = {Rotation::k0, Rotation::k90, Rotation::k180, Rotation::k270};
      o->mapping.rotation = turns[n / 90];
      break;
    }
    case kInvertX:
      o->mapping.invert_x = true;
      break;
    case kInvertY:
      o->mapping.invert_y = true;
      break;
    case kBend: {
      // The sign is taken off first so that one range, 0 to kMostBendPercent, serves both
      // directions: "-12.5" is read as 12.5 and negated once it has been accepted.
      const bool inwards = !value.empty() && value[0] == '-';
      if (!cli::decimal_number(inwards ? value.substr(1) : value, 0, kMostBendPercent, &o->mapping.bend_percent))
        return bad("a percentage from -20 to 20");
      if (inwards) o->mapping.bend_percent = -o->mapping.bend_percent;
      break;
    }
    case kNoise:
      // The largest double as the limit means the jitter has no practical upper bound.
      if (!cli::decimal_number(value, 0, std::numeric_limits<double>::max(), &o->noise))
        return bad("a number of pixels, 0 or more");
      break;
    case kGaussian:
      o->noise_shape = NoiseShape::kGaussian;
      break;
    case kSeed:
      // n is a long long, which holds the whole unsigned 32-bit range, so the cast keeps every
      // accepted seed unchanged.
      if (!whole_number(value, 0, UINT32_MAX, &n)) return bad("0..4294967295");
      o->seed = static_cast<uint32_t>(n);
      break;
    case kAux:
      if (!whole_number(value, 0, INT32_MAX, &n)) return bad("a whole number, 0 or more");
      o->aux = static_cast<int32_t>(n);
      break;
    case kScreen:
      if (!parse_area(value, &o->mapping.area)) return bad("WxH or WxH+X+Y");
      // Cleared only once the area has been read, so that the given rectangle counts instead of
      // the whole root window.
      o->whole_root = false;
      break;
    case kOutput:
      if (value.empty()) return bad("a file name");
      o->output = value;
      break;
    case kDisplay:
      o->display = value;
      break;
    case kRawOnly:
      o->raw_only = true;
      break;
    case kVerbose:
      o->verbose = true;
      break;
  }
  return "";
}

}  // namespace

ParseOutcome parse_options(const std::vector<std::string>& args, SimOptions* o,
                           std::string* error) {
  *o = SimOptions{};
  // Has to come after the reset, which would wipe it, and before the reading, so that --output can
  // replace it.
  o->output = tavrix::kCalibData;
  const auto take = [&](size_t option, const std::string& value) { return take_option(option, value, o); };
  // The callback writes straight into *o, so after an error *o may already hold some of the
  // options. Only kRun means that the whole command line was accepted.
  const cli::Reading reading = cli::read_options(args, {kSimOptions, true}, take);
  switch (reading.outcome) {
    case cli::Outcome::kHelp:
      return ParseOutcome::kHelp;
    case cli::Outcome::kVersion:
      return ParseOutcome::kVersion;
    case cli::Outcome::kUsageError:
      *error = reading.problem;
      return ParseOutcome::kError;
    case cli::Outcome::kRun:
      break;
  }
  // Operands are looked at only after the switch, so a help or version outcome has already
  // returned and a stray argument does not turn it into an error. Just the first one is named.
  if (!reading.operands.empty()) {
    *error = "unexpected argument '" + reading.operands[0] + "'";
    return ParseOutcome::kError;
  }
  return ParseOutcome::kRun;
}
