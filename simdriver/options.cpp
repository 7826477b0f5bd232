// Command-line parsing for tx-simdriver: GNU-style long options, strict numbers.
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tavrix_files.h"

const char simdriver_usage[] =
    "usage: tx-simdriver [OPTION]...\n"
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
    "  --noise PIXELS         jitter each press by up to PIXELS on each axis\n"
    "                         before mapping (default 0)\n"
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
    "\n"
    "Runs until SIGINT or SIGTERM. While it is stopped (a debugger, SIGSTOP), the\n"
    "pointer's presses wait for it. Exit status: 0 on a signal or --help, 1 when\n"
    "the display or the sample directory is unusable, 2 for a wrong command line.\n";

namespace {

bool whole_number(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = n;
  return true;
}

bool parse_range(const std::string& text, RawRange* range) {
  const size_t colon = text.find(':');
  long long min = 0, max = 0;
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
  const size_t plus = text.find('+', times);
  const std::string size_h = text.substr(times + 1, plus == std::string::npos ? std::string::npos
                                                                              : plus - times - 1);
  long long w = 0, h = 0, x = 0, y = 0;
  if (!whole_number(text.substr(0, times), 1, INT32_MAX, &w) ||
      !whole_number(size_h, 1, INT32_MAX, &h))
    return false;
  if (plus != std::string::npos) {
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

bool parse_pixels(const std::string& text, double* pixels) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0) return false;
  *pixels = value;
  return true;
}

}  // namespace

ParseOutcome parse_options(const std::vector<std::string>& args, SimOptions* o,
                           std::string* error) {
  *o = SimOptions{};
  o->output = tavrix::kCalibData;
  auto fail = [&](const std::string& why) {
    *error = why;
    return ParseOutcome::kError;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> attached;  // --name=value
    if (name.rfind("--", 0) == 0) {
      const size_t equals = name.find('=');
      if (equals != std::string::npos) {
        attached = name.substr(equals + 1);
        name.resize(equals);
      }
    }
    if (name == "-o") name = "--output";
    if (name == "-v") name = "--verbose";
    if (name == "-h") name = "--help";

    if (name == "--help" || name == "--verbose" || name == "--invert-x" || name == "--invert-y" ||
        name == "--gaussian" || name == "--raw-only") {
      if (attached) return fail("option '" + name + "' takes no value");
      if (name == "--help") return ParseOutcome::kHelp;
      if (name == "--verbose") o->verbose = true;
      if (name == "--invert-x") o->mapping.invert_x = true;
      if (name == "--invert-y") o->mapping.invert_y = true;
      if (name == "--gaussian") o->noise_shape = NoiseShape::kGaussian;
      if (name == "--raw-only") o->raw_only = true;
      continue;
    }
    static const char* const with_value[] = {"--range", "--x-range", "--y-range", "--rotate",
                                             "--noise", "--seed",    "--aux",     "--screen",
                                             "--output", "--display"};
    bool known = false;
    for (const char* candidate : with_value) known = known || name == candidate;
    if (!known) {
      if (name.size() > 1 && name[0] == '-') return fail("unknown option '" + name + "'");
      return fail("unexpected argument '" + name + "'");
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail("option '" + name + "' needs a value");
    }
    auto bad = [&](const char* expected) {
      return fail("invalid value '" + value + "' for " + name + " (expected " + expected + ")");
    };

    long long n = 0;
    if (name == "--range" || name == "--x-range" || name == "--y-range") {
      RawRange range{};
      if (!parse_range(value, &range)) return bad("MIN:MAX with 0 <= MIN < MAX <= 65535");
      if (name != "--y-range") o->mapping.x_range = range;
      if (name != "--x-range") o->mapping.y_range = range;
    } else if (name == "--rotate") {
      if (!whole_number(value, 0, 270, &n) || n % 90 != 0) return bad("0, 90, 180 or 270");
      static const Rotation turns[] = {Rotation::k0, Rotation::k90, Rotation::k180,
                                       Rotation::k270};
      o->mapping.rotation = turns[n / 90];
    } else if (name == "--noise") {
      if (!parse_pixels(value, &o->noise)) return bad("a number of pixels, 0 or more");
    } else if (name == "--seed") {
      if (!whole_number(value, 0, UINT32_MAX, &n)) return bad("0..4294967295");
      o->seed = static_cast<uint32_t>(n);
    } else if (name == "--aux") {
      if (!whole_number(value, 0, INT32_MAX, &n)) return bad("a whole number, 0 or more");
      o->aux = static_cast<int32_t>(n);
    } else if (name == "--screen") {
      if (!parse_area(value, &o->mapping.area)) return bad("WxH or WxH+X+Y");
      o->whole_root = false;
    } else if (name == "--output") {
      if (value.empty()) return bad("a file name");
      o->output = value;
    } else if (name == "--display") {
      o->display = value;
    }
  }
  return ParseOutcome::kRun;
}
