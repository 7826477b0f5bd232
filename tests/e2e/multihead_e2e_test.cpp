// The shipped Kivo on desktops of several monitors: Xorg with the dummy driver
// and a touch monitor named in the X configuration, odd configuration files,
// and Xvfb with two X screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"
#include "xorg_dummy.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr char kSnippet[] = "/etc/X11/xorg.conf.d/99-input-tavrix.conf";
constexpr char kXorgConf[] = "/etc/X11/xorg.conf";
// The other places the lookup reads; the host must not provide them.
constexpr const char* kHostSources[] = {
    "/usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi",
    "/usr/lib/X11/xorg.conf.d/99-input-tavrix.conf",
    "/usr/share/X11/xorg.conf.d/99-input-tavrix.conf",
};

const Geometry kDummy0{0, 0, 1280, 800};
const Geometry kDummy1{1280, 0, 1024, 768};
const std::vector<DummyOutput> kTwoMonitors = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};

// A mark reaches 40 px from its centre; one more pixel of slack for the ring.
constexpr int kMarkReach = 41;

std::string text_of(const Geometry& g) {
  std::ostringstream text;
  text << "(" << g.x << ", " << g.y << ") " << g.width << "x" << g.height;
  return text.str();
}

bool operator==(const Geometry& a, const Geometry& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The targets of a monitor in screen coordinates.
std::vector<Point> targets_on(const Geometry& monitor, int count) {
  std::vector<Point> targets = shown_targets(count, monitor.width, monitor.height);
  for (Point& p : targets) {
    p.x += monitor.x;
    p.y += monitor.y;
  }
  return targets;
}

Image grab_monitor(Display* display, const Geometry& m) {
  return grab(display, m.x, m.y, m.width, m.height);
}

// The monitor shows Kivo's white area with the one mark at the target.
::testing::AssertionResult shows_only_the_mark(const Image& area, const Point& target) {
  bool red_at_target = false;
  for (int y = area.y0; y < area.y0 + area.height; ++y) {
    for (int x = area.x0; x < area.x0 + area.width; ++x) {
      const uint32_t colour = area.at(x, y);
      if (colour == kWhite) continue;
      const int reach = std::max(std::abs(x - target.x), std::abs(y - target.y));
      if ((colour != kRed && colour != kBlue) || reach > kMarkReach) {
        char where[128];
        snprintf(where, sizeof where, "pixel (%d, %d) is %06x, %d px from the target (%d, %d)", x,
                 y, colour, reach, target.x, target.y);
        return ::testing::AssertionFailure() << where;
      }
      if (colour == kRed && reach == 0) red_at_target = true;
    }
  }
  if (!red_at_target) return ::testing::AssertionFailure() << "no red cross at the target";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult unchanged(const Image& before, const Image& after) {
  if (before.width != after.width || before.height != after.height) {
    return ::testing::AssertionFailure() << "the grabs differ in size";
  }
  for (int y = before.y0; y < before.y0 + before.height; ++y) {
    for (int x = before.x0; x < before.x0 + before.width; ++x) {
      if (before.at(x, y) != after.at(x, y)) {
        char where[128];
        snprintf(where, sizeof where, "pixel (%d, %d) turned from %06x to %06x", x, y,
                 before.at(x, y), after.at(x, y));
        return ::testing::AssertionFailure() << where;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::string snippet(const std::string& body) {
  return "Section \"InputClass\"\n"
         "    Identifier \"tavrix touch\"\n"
         "    MatchIsTouchscreen \"on\"\n"
         "    Driver \"tavrix\"\n" +
         body + "EndSection\n";
}

std::string option_line(const std::string& name) {
  return "    Option \"Monitor\" \"" + name + "\"\n";
}

std::string xorg_option(const std::string& name) {
  return "\tOption \"Monitor\" \"" + name + "\"\n";
}

std::string xorg_conf(const std::string& body) {
  return "Section \"InputDevice\"\n"
         "\tIdentifier \"touch\"\n"
         "\tDriver \"tavrix\"\n" +
         body + "EndSection\n";
}

std::string repeated(const std::string& unit, size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

// An output name of `length` characters that begins with a real one.
std::string long_name(size_t length) { return "DUMMY1" + std::string(length - 6, 'x'); }

const std::regex kRandrLine("(^|\n)Tavrix: Using X RandR Extension 1\\.([2-9]|[1-9][0-9])\n");

// Kivo on a private Xorg whose outputs the test lays out.
class MultiheadTest : public KivoTest {
 protected:
  void SetUp() override {
    KivoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
    for (const char* source : kHostSources) {
      ASSERT_FALSE(exists(source)) << "the host's " << source << " would name a monitor";
    }
    remove_tree(kXorgConf);
  }

  void start_xorg(const std::vector<DummyOutput>& layout) {
    ASSERT_TRUE(xorg_.start(layout)) << xorg_.error();
    std::string why;
    x_ = XServer::attach(xorg_.display(), &why);
    ASSERT_TRUE(x_) << why;
  }

  // Launches Kivo and waits for its first frame at `first`; the time it took.
  Millis launch_until_first_frame(const std::vector<std::string>& args, const Point& first) {
    const auto launched = Clock::now();
    launch(args);
    EXPECT_TRUE(wait_first_frame(first))
        << "no first target at (" << first.x << ", " << first.y << ")";
    return std::chrono::duration_cast<Millis>(Clock::now() - launched);
  }

  // The calibration window covers `monitor` exactly, shows the mark at its
  // first target, and `other` still shows what it showed before.
  void expect_calibrating(const Geometry& monitor, const Geometry& other,
                          const Image& other_before) {
    const Point first = targets_on(monitor, 4)[0];
    const Window window = wait_kivo_window();
    ASSERT_NE(window, 0u)
        << "no mapped window of Kivo";
    std::optional<Geometry> geometry;
    EXPECT_TRUE(wait_until(
        [&] {
          geometry = root_geometry(display(), window);
          return geometry && *geometry == monitor;
        },
        Millis(5000)))
        << "window at " << (geometry ? text_of(*geometry) : "(none)") << ", monitor at "
        << text_of(monitor);
    ASSERT_TRUE(wait_resting(first));
    ::testing::AssertionResult shown = ::testing::AssertionFailure();
    wait_until(
        [&] {
          shown = shows_only_the_mark(grab_monitor(display(), monitor), first);
          return static_cast<bool>(shown);
        },
        Millis(3000));
    EXPECT_TRUE(shown) << "on the monitor " << text_of(monitor);
    EXPECT_TRUE(unchanged(other_before, grab_monitor(display(), other)))
        << "on the monitor " << text_of(other);
  }

  XorgDummy xorg_;
};

// ---- the touch monitor of a two-monitor desktop ------------------------------

struct MonitorCase {
  const char* name;
  const char* configured;  // the output named in the snippet, or none
  bool window_manager;
  Geometry monitor, other;
};
void PrintTo(const MonitorCase& row, std::ostream* out) { *out << row.name; }

const MonitorCase kMonitorCases[] = {
    {"named_dummy1", "DUMMY1", false, kDummy1, kDummy0},
    {"nothing_named_takes_the_origin_output", nullptr, false, kDummy0, kDummy1},
    {"named_dummy1_under_openbox", "DUMMY1", true, kDummy1, kDummy0},
    {"nothing_named_under_openbox", nullptr, true, kDummy0, kDummy1},
};

class TouchMonitor : public MultiheadTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(TouchMonitor, IsCalibratedAloneAndCompletely) {
  const MonitorCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_xorg(kTwoMonitors));
  if (c.window_manager) {
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
  }
  if (c.configured != nullptr) {
    ASSERT_TRUE(write_file(kSnippet, snippet(option_line(c.configured))));
  }
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  const Image other_before = grab_monitor(display(), c.other);

  const std::vector<Point> targets = targets_on(c.monitor, 4);
  const Millis started = launch_until_first_frame({"4"}, targets[0]);
  std::printf("[ timing ] %s: first frame %lld ms after launch\n", c.name,
              static_cast<long long>(started.count()));
  ASSERT_NO_FATAL_FAILURE(expect_calibrating(c.monitor, c.other, other_before));

  const std::vector<Sample> samples = distinct_samples(4, 2);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  EXPECT_TRUE(std::regex_search(done.out, kRandrLine)) << "stdout:\n" << done.out;
}

INSTANTIATE_TEST_SUITE_P(, TouchMonitor, ::testing::ValuesIn(kMonitorCases), RowName());

// ---- Escape wherever the pointer is ------------------------------------------

struct EscapeCase {
  const char* name;
  bool window_manager;
};
void PrintTo(const EscapeCase& row, std::ostream* out) { *out << row.name; }

const EscapeCase kEscapeCases[] = {
    {"no_window_manager", false},
    {"under_openbox", true},
};

class EscapeAnywhere : public MultiheadTest, public ::testing::WithParamInterface<EscapeCase> {};

// The pointer rests on the other monitor, as after a touch there or a mouse
// pushed aside: without a window manager the keyboard would follow it there.
TEST_P(EscapeAnywhere, CancelsWithThePointerOnTheOtherMonitor) {
  const EscapeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_xorg(kTwoMonitors));
  if (c.window_manager) {
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
  }
  ASSERT_TRUE(write_file(kSnippet, snippet(option_line("DUMMY1"))));
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  const Point first = targets_on(kDummy1, 9)[0];
  launch({"9"});
  ASSERT_TRUE(wait_first_frame(first));
  ASSERT_TRUE(wait_resting(first));
  const Finished moved = run_tool({"xdotool", "mousemove", std::to_string(kDummy0.x + kDummy0.width / 2),
                                   std::to_string(kDummy0.y + kDummy0.height / 2)},
                                  display_name(), scratch() + "/xdotool");
  ASSERT_TRUE(moved.exited && moved.status == 0);
  ASSERT_TRUE(press_key(display_name(), "Escape"));
  const Finished done = finish_kivo(Millis(5000));
  ASSERT_TRUE(done.exited) << "Escape did not end the run; stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("[Kivo] Escape pressed: calibration cancelled\n"), std::string::npos) << done.err;
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kCalibOk));
  EXPECT_EQ(read_file(kDefaultSettings), before);
}

INSTANTIATE_TEST_SUITE_P(, EscapeAnywhere, ::testing::ValuesIn(kEscapeCases), RowName());

// ---- X configuration files that are odd, huge or name too much ----------------

struct ConfigCase {
  const char* name;
  const char* path;
  std::string (*content)();
  Geometry monitor, other;
  const char* warning = nullptr;  // Kivo's line on stderr; none when null
};
void PrintTo(const ConfigCase& row, std::ostream* out) { *out << row.name; }

const ConfigCase kConfigCases[] = {
    // A NUL byte ends the text of its line: the name behind it is never seen.
    {"snippet_with_nul_bytes", kSnippet,
     [] { return snippet("\0\0\0\n"s + "    Option\0 \"Monitor\" \"DUMMY0\"\n"s + option_line("DUMMY1")); }, kDummy1,
     kDummy0},
    {"xorg_conf_with_nul_bytes", kXorgConf,
     [] { return xorg_conf("\0\0\0\n"s + "\tOption\0 \"Monitor\" \"DUMMY0\"\n"s + xorg_option("DUMMY1")); }, kDummy1,
     kDummy0},
    // The long line mentions the word again and again, never with a value.
    {"snippet_with_a_1mb_line", kSnippet,
     [] { return snippet("    # " + repeated("Monitor  ", 1 << 20) + "\n" + option_line("DUMMY1")); }, kDummy1,
     kDummy0},
    {"xorg_conf_with_a_1mb_line", kXorgConf,
     [] { return xorg_conf("# " + std::string(1 << 20, 'x') + "\n" + xorg_option("DUMMY1")); }, kDummy1, kDummy0},
    {"snippet_of_a_million_lines", kSnippet,
     [] { return snippet(repeated("    Identifier \"Touch Monitor\"\n", 31u * 1000000) + option_line("DUMMY1")); },
     kDummy1, kDummy0},
    // 31 characters fit: the name is taken, matches no output, and the
    // output at the origin is calibrated; the later line is never read.
    {"snippet_name_of_31_is_taken", kSnippet,
     [] { return snippet(option_line(long_name(31)) + option_line("DUMMY1")); }, kDummy0, kDummy1,
     "[Kivo] warning: no output is named DUMMY1xxxxxxxxxxxxxxxxxxxxxxxxx; calibrating DUMMY0 "
     "(0, 0, 1280x800) instead\n"},
    // Longer names are refused and the lookup goes on.
    {"snippet_name_of_32_is_refused", kSnippet,
     [] { return snippet(option_line(long_name(32)) + option_line("DUMMY1")); }, kDummy1, kDummy0},
    {"snippet_name_of_300_is_refused", kSnippet,
     [] { return snippet(option_line(long_name(300)) + option_line("DUMMY1")); }, kDummy1, kDummy0},
    // A refused name that nothing after it replaces matches no output, and is told.
    {"snippet_name_of_300_alone_leaves_the_origin_output", kSnippet,
     [] { return snippet(option_line(long_name(300))); }, kDummy0, kDummy1,
     "[Kivo] warning: no output is named DUMMY1xxxxxxxxxxxxxxxxxxxxxxxxxx"},
    {"snippet_name_of_32_alone_is_told", kSnippet, [] { return snippet(option_line(long_name(32))); }, kDummy0, kDummy1,
     "[Kivo] warning: no output is named DUMMY1xxxxxxxxxxxxxxxxxxxxxxxxxx; calibrating DUMMY0 "
     "(0, 0, 1280x800) instead\n"},
    {"xorg_conf_name_of_32_alone_is_told", kXorgConf, [] { return xorg_conf(xorg_option(long_name(32))); }, kDummy0,
     kDummy1,
     "[Kivo] warning: no output is named DUMMY1xxxxxxxxxxxxxxxxxxxxxxxxxx; calibrating DUMMY0 "
     "(0, 0, 1280x800) instead\n"},
    {"xorg_conf_name_of_31_is_taken", kXorgConf,
     [] { return xorg_conf(xorg_option(long_name(31)) + xorg_option("DUMMY1")); }, kDummy0, kDummy1,
     "[Kivo] warning: no output is named DUMMY1xxxxxxxxxxxxxxxxxxxxxxxxx; calibrating DUMMY0 "
     "(0, 0, 1280x800) instead\n"},
    {"xorg_conf_name_of_32_is_refused", kXorgConf,
     [] { return xorg_conf(xorg_option(long_name(32)) + xorg_option("DUMMY1")); }, kDummy1, kDummy0},
    // The X server passes over a comment line, and so does Kivo.
    {"snippet_commented_out_names_nothing", kSnippet, [] { return snippet("    # Option \"Monitor\" \"DUMMY1\"\n"); },
     kDummy0, kDummy1},
    // A name that matches no output is not silent.
    {"snippet_misspelt_name_is_told", kSnippet, [] { return snippet(option_line("DUMMY-1")); }, kDummy0, kDummy1,
     "[Kivo] warning: no output is named DUMMY-1; calibrating DUMMY0 (0, 0, 1280x800) instead\n"},
    {"snippet_names_a_disconnected_output", kSnippet, [] { return snippet(option_line("DUMMY2")); }, kDummy0, kDummy1,
     "[Kivo] warning: the output DUMMY2 is disconnected or switched off; calibrating DUMMY0 "
     "(0, 0, 1280x800) instead\n"},
};

class OddConfiguration : public MultiheadTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(OddConfiguration, StillPutsTheCalibrationOnTheRightMonitor) {
  const ConfigCase& c = GetParam();
  // The server reads a configuration of its own; these files are Kivo's alone.
  ASSERT_NO_FATAL_FAILURE(start_xorg(kTwoMonitors));
  ASSERT_TRUE(write_file(c.path, c.content()));
  const Image other_before = grab_monitor(display(), c.other);

  const Millis started = launch_until_first_frame({"4"}, targets_on(c.monitor, 4)[0]);
  std::printf("[ timing ] %s: first frame %lld ms after launch\n", c.name,
              static_cast<long long>(started.count()));
  RecordProperty("first_frame_ms", std::to_string(started.count()));
  ASSERT_NO_FATAL_FAILURE(expect_calibrating(c.monitor, c.other, other_before));
  ASSERT_TRUE(kivo_->running()) << finish_kivo(Millis(0)).err;
  kivo_->stop();
  const std::string err = finish_kivo(Millis(0)).err;
  if (c.warning != nullptr) {
    EXPECT_NE(err.find(c.warning), std::string::npos) << "stderr:\n" << err;
  } else {
    EXPECT_EQ(err.find("[Kivo] warning"), std::string::npos) << "stderr:\n" << err;
  }
}

INSTANTIATE_TEST_SUITE_P(, OddConfiguration, ::testing::ValuesIn(kConfigCases), RowName());

// ---- Xvfb with two X screens -------------------------------------------------

struct ScreensCase {
  const char* name;
  std::vector<std::string> screens;
  int screen;  // the one Kivo starts on
  int width, height;
  bool randr_asked;
};
void PrintTo(const ScreensCase& row, std::ostream* out) { *out << row.name; }

const ScreensCase kScreensCases[] = {
    {"screen_0_of_two", {"1024x768x24", "800x600x24"}, 0, 1024, 768, false},
    {"screen_1_of_two", {"1024x768x24", "800x600x24"}, 1, 800, 600, false},
    // The same server with one X screen asks RandR, which shows the line.
    {"single_screen", {"1024x768x24"}, 0, 1024, 768, true},
};

class XScreens : public KivoTest, public ::testing::WithParamInterface<ScreensCase> {};

TEST_P(XScreens, CalibrateTheWindowsScreenFromTheOrigin) {
  const ScreensCase& c = GetParam();
  std::string why;
  x_ = XServer::start_screens(scratch(), c.screens, c.screen, &why);
  ASSERT_TRUE(x_) << why;
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4, c.width, c.height);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  const Window window = wait_kivo_window();
  ASSERT_NE(window, 0u);
  std::optional<Geometry> geometry;
  EXPECT_TRUE(wait_until(
      [&] {
        geometry = root_geometry(display(), window);
        return geometry && *geometry == Geometry{0, 0, c.width, c.height};
      },
      Millis(5000)))
      << "window at " << (geometry ? text_of(*geometry) : "(none)");

  const std::vector<Sample> samples = distinct_samples(4, 1);
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    ASSERT_TRUE(write_driver_sample(samples[k].x, samples[k].y, samples[k].aux));
    ASSERT_TRUE(click_on_screen(display_name(), c.screen, targets[k].x, targets[k].y));
  }
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  EXPECT_EQ(done.out.find("Tavrix: Using X RandR Extension") != std::string::npos, c.randr_asked)
      << "stdout:\n"
      << done.out;
}

INSTANTIATE_TEST_SUITE_P(, XScreens, ::testing::ValuesIn(kScreensCases), RowName());

}  // namespace
}  // namespace e2e
