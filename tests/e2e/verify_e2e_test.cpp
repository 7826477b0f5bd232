// The shipped kivo-verify on private X servers with openbox: real clicks on
// its crosses, the picture read back as pixels, its output and exit status,
// the two-monitor desktop, and runs that stop early or run as another user.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "check_view.h"
#include "harness.h"
#include "kivo_fixture.h"
#include "kivo_version.h"
#include "xorg_dummy.h"

namespace e2e {
namespace {

constexpr char kVerify[] = KIVO_VERIFY_PROGRAM;
constexpr int kClearance = 40;  // texts keep this far from every check point
constexpr char kTrace[] = "/etc/kivo-e2e/verify.trace";

// The standard output a person expects for these crosses and touches.
std::string expected_lines(const std::vector<Point>& crosses, const std::vector<Point>& touches,
                           int limit) {
  std::string text;
  double largest = 0;
  int worst = 0;
  char line[200];
  for (size_t i = 0; i < crosses.size(); ++i) {
    const double error = std::hypot(touches[i].x - crosses[i].x, touches[i].y - crosses[i].y);
    snprintf(line, sizeof line, "point %zu: cross (%d, %d), touch (%d, %d), off by %.1f px\n", i + 1,
             crosses[i].x, crosses[i].y, touches[i].x, touches[i].y, error);
    text += line;
    if (error > largest) {
      largest = error;
      worst = static_cast<int>(i);
    }
  }
  snprintf(line, sizeof line, "largest error %.1f px at point %d (limit %d px): %s\n", largest,
           worst + 1, limit, largest <= limit ? "good" : "calibrate again");
  return text + line;
}

// The text lines rebuilt from the JSON object by python3's own parser.
std::string lines_from_json(const std::string& json) {
  const std::string in = std::string(kScratch) + "/verify.json";
  const std::string script = std::string(kScratch) + "/from_json.py";
  if (!write_file(in, json) ||
      !write_file(script,
                  "import json, sys\n"
                  "d = json.load(open(sys.argv[1]))\n"
                  "for k, p in enumerate(d['points'], 1):\n"
                  "    print('point %d: cross (%d, %d), touch (%d, %d), off by %.1f px' % (k, p['cross'][0],"
                  " p['cross'][1], p['touch'][0], p['touch'][1], p['error']))\n"
                  "l = d['largest']\n"
                  "print('largest error %.1f px at point %d (limit %d px): %s' % (l['error'], l['point'],"
                  " d['limit'], d['verdict']))\n"))
    return "cannot write " + in + " or " + script;
  const Finished done = run_tool({"python3", script, in}, "", std::string(kScratch) + "/python");
  return done.exited && done.status == 0 ? done.out : "python3 failed: " + done.err;
}

bool is_dark(uint32_t colour) { return colour != kWhite && colour != kRed; }

bool on_arms(const Point& q, const Point& p) {
  return (q.y == p.y && std::abs(q.x - p.x) <= kArm) || (q.x == p.x && std::abs(q.y - p.y) <= kArm);
}

// What the monitor shows, taken apart: every pixel must belong to a cross that
// is shown, a dot where a touch landed, or a text that keeps its clearance
// from every check point.
struct Picture {
  std::string stray;  // the first pixel that belongs to none, or ""
  int dots = 0;       // red blobs
  int text_above = 0, text_centre = 0;  // dark pixels above the crosses, between their rows
};

Picture take_apart(const Image& image, const std::vector<Point>& all, const std::vector<Point>& shown,
                   const std::vector<Point>& touches) {
  Picture picture;
  int top = image.y0 + image.height, bottom = image.y0;
  for (const Point& p : all) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  std::vector<bool> seen(image.rgb.size(), false);
  for (int y = image.y0; y < image.y0 + image.height; ++y) {
    for (int x = image.x0; x < image.x0 + image.width; ++x) {
      const uint32_t colour = image.at(x, y);
      if (colour == kWhite) continue;
      const Point q{x, y};
      const bool dot = near_any(q, touches, kDotReach);
      bool cross = false, clear = true;
      for (const Point& p : shown) cross = cross || (colour == kBlack && on_arms(q, p));
      for (const Point& p : all) clear = clear && std::hypot(x - p.x, y - p.y) >= kClearance;
      if (colour == kRed && dot) {
        // A blob is counted at its first pixel; a flood marks the rest.
        if (!seen[(y - image.y0) * image.width + (x - image.x0)]) {
          ++picture.dots;
          std::vector<Point> todo{q};
          while (!todo.empty()) {
            const Point r = todo.back();
            todo.pop_back();
            if (!image.contains(r.x, r.y) || image.at(r.x, r.y) != kRed) continue;
            const size_t at = (r.y - image.y0) * image.width + (r.x - image.x0);
            if (seen[at]) continue;
            seen[at] = true;
            todo.insert(todo.end(), {{r.x + 1, r.y}, {r.x - 1, r.y}, {r.x, r.y + 1}, {r.x, r.y - 1}});
          }
        }
        continue;
      }
      if (cross || dot) continue;
      if (clear && is_dark(colour)) {
        if (y < top) ++picture.text_above;
        if (y > top && y < bottom) ++picture.text_centre;
        continue;
      }
      if (picture.stray.empty()) {
        char text[120];
        snprintf(text, sizeof text, "pixel (%d, %d) is %06x", x, y, colour);
        picture.stray = text;
      }
    }
  }
  return picture;
}

std::string text_of(const Picture& p) {
  std::ostringstream text;
  text << "stray: " << (p.stray.empty() ? "none" : p.stray) << ", dots " << p.dots << ", text above "
       << p.text_above << ", text between the rows " << p.text_centre;
  return text.str();
}

bool same_geometry(const Geometry& a, const Geometry& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

const Geometry kScreen{0, 0, kScreenWidth, kScreenHeight};

class VerifyTest : public KivoTest {
 protected:
  void TearDown() override {
    if (HasFailure() && verify_) {
      const Finished left = verify_->finish(Millis(0));
      std::fprintf(stderr, "kivo-verify %s (status %d, signal %d); stdout:\n%sstderr:\n%s",
                   left.exited ? "had ended" : "was still running", left.status, left.signal,
                   left.out.c_str(), left.err.c_str());
    }
    verify_.reset();
    KivoTest::TearDown();
  }

  // kivo-verify's mapped window, polled: a walk of the window tree can meet
  // windows that come and go, as the window manager's frames do.
  Window wait_verify_window(pid_t pid) {
    Window window = 0;
    wait_until(
        [&] {
          window = find_client_window(display(), pid);
          return window != 0;
        },
        Millis(5000));
    return window;
  }

  void launch_verify(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(kVerify);
    argv.insert(argv.end(), args.begin(), args.end());
    verify_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"DISPLAY", display_name()}, {"NO_AT_BRIDGE", "1"}},
                                      scratch() + "/verify");
  }

  // The picture on `monitor` once `ready` holds, within a bound.
  Picture wait_picture(const Geometry& monitor, const std::vector<Point>& all, const std::vector<Point>& shown,
                       const std::vector<Point>& touches, const std::function<bool(const Picture&)>& ready,
                       Millis timeout = Millis(8000)) {
    Picture picture;
    wait_until(
        [&] {
          const Image image = grab(display(), monitor.x, monitor.y, monitor.width, monitor.height);
          for (const Point& p : shown) {
            if (!cross_at(image, p, touches)) return false;
          }
          picture = take_apart(image, all, shown, touches);
          return ready(picture);
        },
        timeout, Millis(20));
    return picture;
  }

  // Touches every cross in turn, each at its point moved by `offsets[k]`,
  // checking that only that cross and the prompt above are shown beside the
  // dots; returns the touches and leaves the verdict on the screen.
  std::vector<Point> touch_every_cross(const Geometry& monitor, const std::vector<Point>& crosses,
                                       const std::vector<Point>& offsets) {
    std::vector<Point> touches;
    for (size_t k = 0; k < crosses.size(); ++k) {
      // The first cross waits for the toolkit's start as well.
      const Picture shown = wait_picture(
          monitor, crosses, {crosses[k]}, touches,
          [&](const Picture& p) {
            return p.stray.empty() && p.dots == static_cast<int>(touches.size()) && p.text_above > 100;
          },
          Millis(k == 0 ? 15000 : 8000));
      EXPECT_TRUE(shown.stray.empty() && shown.text_above > 100 && shown.dots == static_cast<int>(k))
          << "cross " << k + 1 << ": " << text_of(shown);
      if (::testing::Test::HasFailure()) return touches;
      const Point at{crosses[k].x + offsets[k].x, crosses[k].y + offsets[k].y};
      EXPECT_TRUE(click(display_name(), at.x, at.y));
      touches.push_back(at);
    }
    return touches;
  }

  // The verdict: every cross, one dot per touch, the sentence between the rows.
  void expect_verdict(const Geometry& monitor, const std::vector<Point>& crosses, const std::vector<Point>& touches,
                      const std::string& shot) {
    const Picture verdict = wait_picture(monitor, crosses, crosses, touches, [&](const Picture& p) {
      return p.stray.empty() && p.dots == static_cast<int>(touches.size()) && p.text_centre > 300 &&
             p.text_above == 0;
    });
    EXPECT_TRUE(verdict.stray.empty()) << text_of(verdict);
    EXPECT_EQ(verdict.dots, static_cast<int>(touches.size())) << text_of(verdict);
    EXPECT_GT(verdict.text_centre, 300) << "no verdict sentence between the rows: " << text_of(verdict);
    EXPECT_EQ(verdict.text_above, 0) << "the prompt is still shown: " << text_of(verdict);
    const std::string path = save_screenshot(display(), shot);
    std::printf("[ screen ] verdict: %s\n", path.c_str());
  }

  std::unique_ptr<Child> verify_;
};

// ---- a whole check on one monitor ------------------------------------------------

struct CheckCase {
  const char* name;
  int points;
  std::vector<std::string> args;
  int off_point;  // this touch lands 40 px right of its cross (0: none)
  bool json;
  int limit;
  int status;
};
void PrintTo(const CheckCase& row, std::ostream* out) { *out << row.name; }

const CheckCase kCheckCases[] = {
    {"five_touches_on_every_cross", 5, {}, 0, false, 10, 0},
    {"nine_touches_on_every_cross", 9, {"--points", "9"}, 0, false, 10, 0},
    {"touch_2_forty_px_right", 5, {}, 2, false, 10, 1},
    {"touch_2_forty_px_right_within_threshold_50", 5, {"--threshold", "50"}, 2, false, 50, 0},
    {"json_of_touch_2_forty_px_right", 5, {"--json"}, 2, true, 10, 1},
    {"json_of_nine_touches", 9, {"--points=9", "--json"}, 0, true, 10, 0},
};

class CheckRun : public VerifyTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckRun, ShowsAndPrintsWhereEveryTouchLanded) {
  const CheckCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(start_window_manager());
  launch_verify(c.args);
  const std::vector<Point> crosses = check_points(c.points, kScreen);
  std::vector<Point> offsets(crosses.size());
  if (c.off_point > 0) offsets[c.off_point - 1].x = 40;

  const std::vector<Point> touches = touch_every_cross(kScreen, crosses, offsets);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(cursor_invisible(display())) << "the pointer shows over the crosses";
  const Window window = wait_verify_window(verify_->pid());
  ASSERT_NE(window, 0u);
  const std::optional<Geometry> geometry = root_geometry(display(), window);
  EXPECT_TRUE(geometry && same_geometry(*geometry, kScreen)) << "the window does not cover the screen";
  EXPECT_TRUE(has_window_state(display(), window, "_NET_WM_STATE_ABOVE"));
  expect_verdict(kScreen, crosses, touches, std::string("verify.") + c.name);

  // A key closes the verdict.
  ASSERT_TRUE(press_key(display_name(), "space"));
  const Finished done = verify_->finish(Millis(5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, c.status) << done.err;
  const std::string expected = expected_lines(crosses, touches, c.limit);
  EXPECT_EQ(c.json ? lines_from_json(done.out) : done.out, expected) << "stdout:\n" << done.out;
  EXPECT_EQ(done.err, "");
  if (c.off_point == 2) {
    EXPECT_TRUE(std::regex_search(done.out, std::regex(c.json ? "\"largest\": \\{\"point\": 2, \"error\": 40\\.0\\}"
                                                               : "\nlargest error 40\\.0 px at point 2 ")))
        << done.out;
  }
}

INSTANTIATE_TEST_SUITE_P(, CheckRun, ::testing::ValuesIn(kCheckCases), RowName());

// ---- runs that stop before the last point --------------------------------------

enum class Stop { kEscape, kCloseWindow, kIdle };

struct StopCase {
  const char* name;
  Stop stop;
  int touches_first;
  std::vector<std::string> args;
  const char* message;
  Millis pause = Millis(0);  // the person waits this long before each touch after the first
  const char* out = "";      // with --json, the object that says why
};
void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

const StopCase kStopCases[] = {
    {"escape_after_two_touches",
     Stop::kEscape,
     2,
     {},
     "kivo-verify: stopped by Escape at point 3 of 5; nothing judged\n"},
    {"window_closed_after_one_touch",
     Stop::kCloseWindow,
     1,
     {},
     "kivo-verify: the window was closed at point 2 of 5; nothing judged\n"},
    {"no_touch_for_2_s",
     Stop::kIdle,
     0,
     {"--timeout", "2"},
     "kivo-verify: no touch for 2 s at point 1 of 5; nothing judged\n"},
    // Each touch starts the idle time anew: the run ends --timeout after the
    // last touch, not after the first cross.
    {"no_touch_for_5_s_after_a_pause_and_two_touches",
     Stop::kIdle,
     2,
     {"--timeout", "5"},
     "kivo-verify: no touch for 5 s at point 3 of 5; nothing judged\n",
     Millis(2500)},
    // A script tells Escape from the idle limit, which end with the same status.
    {"json_of_escape_after_two_touches",
     Stop::kEscape,
     2,
     {"--json"},
     "kivo-verify: stopped by Escape at point 3 of 5; nothing judged\n",
     Millis(0),
     "{\"stopped\": \"escape\", \"at\": 3, \"of\": 5}\n"},
    {"json_of_no_touch_for_2_s",
     Stop::kIdle,
     0,
     {"--timeout", "2", "--json"},
     "kivo-verify: no touch for 2 s at point 1 of 5; nothing judged\n",
     Millis(0),
     "{\"stopped\": \"idle\", \"at\": 1, \"of\": 5}\n"},
};

// The calls of a trace that created, changed or removed a file, one a line. A
// call that failed wrote nothing (the sanitizers' runtime tries to make its
// log directory in every process).
std::string writes_in_trace(const std::string& trace) {
  static const std::regex change(
      "(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|\\b(creat|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|renameat2|link|"
      "linkat|symlink|symlinkat|chmod|fchmodat|chown|fchownat|lchown|truncate|utimensat|mknodat)\\()");
  std::istringstream lines(trace);
  std::string line, found;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, change) && line.find(" = -1 ") == std::string::npos) found += line + "\n";
  }
  return found;
}

const std::vector<std::string> kTraceWrites = {
    "strace", "-f", "-qq", "-o", kTrace, "-e",
    "trace=open,openat,creat,mkdir,mkdirat,rmdir,unlink,unlinkat,rename,renameat,renameat2,link,linkat,symlink,"
    "symlinkat,chmod,fchmodat,chown,fchownat,lchown,truncate,utimensat,mknodat"};

class StoppedRun : public VerifyTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRun, EndsWithStatus3AndWritesNothing) {
  const StopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(start_window_manager());
  const std::vector<Point> crosses = check_points(5, kScreen);
  const auto launched = std::chrono::steady_clock::now();
  launch_verify(c.args, kTraceWrites);
  const pid_t pid = wait_forked_program(verify_->pid(), "kivo-verify");
  ASSERT_GT(pid, 0);

  std::vector<Point> touches;
  auto last_touch = launched;  // the idle time counts from here at the earliest
  for (int k = 0; k < c.touches_first; ++k) {
    const Picture shown = wait_picture(kScreen, crosses, {crosses[k]}, touches, [&](const Picture& p) {
      return p.stray.empty() && p.dots == k;
    });
    ASSERT_TRUE(shown.stray.empty()) << text_of(shown);
    if (k > 0) std::this_thread::sleep_for(c.pause);
    last_touch = std::chrono::steady_clock::now();
    ASSERT_TRUE(click(display_name(), crosses[k].x, crosses[k].y));
    touches.push_back(crosses[k]);
  }
  const Point next = crosses[c.touches_first];
  wait_picture(kScreen, crosses, {next}, touches, [&](const Picture& p) { return p.stray.empty(); });
  switch (c.stop) {
    case Stop::kEscape:
      ASSERT_TRUE(press_key(display_name(), "Escape"));
      break;
    case Stop::kCloseWindow: {
      const Window window = wait_verify_window(pid);
      ASSERT_NE(window, 0u);
      send_delete_window(display(), window);
      break;
    }
    case Stop::kIdle:
      break;
  }
  const Finished done = verify_->finish(Millis(8000));
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 3) << done.err;
  EXPECT_EQ(done.out, c.out);
  EXPECT_EQ(done.err, c.message);
  if (c.stop == Stop::kIdle) {
    // The idle time counts from the first cross, which comes after the launch,
    // or from the last touch, which comes after the click began; when the test
    // saw the cross is no bound, as a busy machine shows it late.
    const auto took = std::chrono::duration_cast<Millis>(ended - last_touch).count();
    EXPECT_GE(took, 1000 * std::stol(c.args.at(1)))
        << "stopped " << took << " ms after " << (c.touches_first > 0 ? "the last touch" : "the launch");
  }
  EXPECT_EQ(writes_in_trace(read_file(kTrace).value_or("")), "");
  EXPECT_FALSE(exists(kTavrixDir));
}

INSTANTIATE_TEST_SUITE_P(, StoppedRun, ::testing::ValuesIn(kStopCases), RowName());

TEST_F(VerifyTest, ASignalStopsTheRunWithStatus3) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch_verify({});
  const std::vector<Point> crosses = check_points(5, kScreen);
  wait_picture(kScreen, crosses, {crosses[0]}, {}, [&](const Picture& p) { return p.stray.empty(); });
  verify_->stop();
  const Finished done = verify_->finish(Millis(5000));
  ASSERT_TRUE(done.exited) << "signal " << done.signal;
  EXPECT_EQ(done.status, 3);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "kivo-verify: stopped by a signal at point 1 of 5; nothing judged\n");
}

// ---- command lines it cannot take, and no display --------------------------------

TEST_F(VerifyTest, UsageErrorsAndAMissingDisplayExitWith2) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  const std::string usage =
      "usage: kivo-verify [--points 5|9] [--threshold PIXELS] [--timeout SECONDS] [--json]\n"
      "       kivo-verify --help | --version\n";
  struct Case {
    std::vector<std::string> args;
    bool display;
    int status;
    std::string out, err;  // out: its start, "" for nothing at all
  } cases[] = {
      {{"--points", "7"}, true, 2, "", "kivo-verify: --points takes 5 or 9, not \"7\"\n" + usage},
      {{"--points=7"}, true, 2, "", "kivo-verify: --points takes 5 or 9, not \"7\"\n" + usage},
      {{"--timeout", "0"},
       true,
       2,
       "",
       "kivo-verify: --timeout takes whole seconds from 1 to 86400, not \"0\"\n" + usage},
      {{"--threshold=inf"},
       true,
       2,
       "",
       "kivo-verify: --threshold takes whole pixels from 0 to 10000, not \"inf\"\n" + usage},
      {{"5"}, true, 2, "", "kivo-verify: unexpected argument '5'\n" + usage},
      {{"--bogus"}, true, 2, "", "kivo-verify: unknown option '--bogus'\n" + usage},
      {{"--time", "5"}, true, 2, "", "kivo-verify: unknown option '--time'\n" + usage},
      {{"--timeout"}, true, 2, "", "kivo-verify: option '--timeout' needs a value\n" + usage},
      {{}, false, 2, "", "kivo-verify: cannot open a display: DISPLAY is not set\n"},
      {{"--display", ":999"}, false, 2, "", "kivo-verify: cannot open display: :999\n"},
      // With a display at hand, help and version open no window and judge nothing.
      {{"--help"}, true, 0, usage, ""},
      {{"-h", "--points", "7"}, true, 0, usage, ""},
      {{"--points=9", "--help"}, true, 0, usage, ""},
      {{"--version"}, true, 0, std::string("kivo-verify (Kivo) ") + kKivoVersion + "\n", ""},
  };
  watch_window_creation(display());
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kVerify};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Finished done = run_tool(argv, c.display ? display_name() : "", scratch() + "/verify-usage");
    ASSERT_TRUE(done.exited) << argv.size();
    EXPECT_EQ(done.status, c.status) << done.err;
    if (c.out.empty()) {
      EXPECT_EQ(done.out, "");
    } else {
      EXPECT_EQ(done.out.rfind(c.out, 0), 0u) << done.out;
    }
    EXPECT_EQ(done.err, c.err);
  }
  EXPECT_EQ(windows_created(display()), 0);
  EXPECT_FALSE(exists(kTavrixDir));
}

// ---- a user without rights, over a read-only driver directory -------------------

TEST_F(VerifyTest, RunsAsAnotherUserOverAReadOnlyDriverDirectoryAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(start_window_manager());
  std::string why;
  ASSERT_TRUE(system_->mount_tmpfs(kTavrixDir, 1 << 16, false, &why)) << why;
  ASSERT_TRUE(write_file(kDefaultSettings, sealed_record(recognisable_record())));
  ASSERT_TRUE(system_->remount_read_only(kTavrixDir, &why)) << why;
  const std::string before = states_in(kTavrixDir);

  std::vector<std::string> wrapper = kTraceWrites;
  wrapper.insert(wrapper.end(), {"setpriv", "--reuid=1234", "--regid=1234", "--clear-groups", "--"});
  launch_verify({"--threshold", "5"}, wrapper);
  const std::vector<Point> crosses = check_points(5, kScreen);
  const std::vector<Point> offsets = {{0, 0}, {3, 0}, {0, -4}, {0, 0}, {-1, 1}};
  const std::vector<Point> touches = touch_every_cross(kScreen, crosses, offsets);
  ASSERT_FALSE(HasFailure());
  expect_verdict(kScreen, crosses, touches, "verify.another_user");
  ASSERT_TRUE(click(display_name(), 10, 10));  // a touch closes the verdict
  const Finished done = verify_->finish(Millis(5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, expected_lines(crosses, touches, 5));
  EXPECT_EQ(writes_in_trace(read_file(kTrace).value_or("")), "");
  EXPECT_EQ(states_in(kTavrixDir), before);
}

// ---- the touch monitor of a two-monitor desktop ------------------------------------

const Geometry kDummy0{0, 0, 1280, 800}, kDummy1{1280, 0, 1024, 768};

struct MonitorCase {
  const char* name;
  const char* configured;
  Geometry monitor, other;
  const char* err;
};
void PrintTo(const MonitorCase& row, std::ostream* out) { *out << row.name; }

const MonitorCase kMonitorCases[] = {
    {"named_dummy1", "DUMMY1", kDummy1, kDummy0, ""},
    // A name no output bears: the origin output, and a warning that says so.
    {"named_hdmi9_takes_the_origin_output", "HDMI9", kDummy0, kDummy1,
     "kivo-verify: warning: no output is named HDMI9; checking DUMMY0 (0, 0, 1280x800) instead\n"},
};

class TwoMonitors : public VerifyTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(TwoMonitors, CrossesOnTheTouchMonitorOnly) {
  const MonitorCase& c = GetParam();
  if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
  XorgDummy xorg;
  ASSERT_TRUE(xorg.start({{0, 0, 1280, 800}, {1280, 0, 1024, 768}})) << xorg.error();
  std::string why;
  x_ = XServer::attach(xorg.display(), &why);
  ASSERT_TRUE(x_) << why;
  remove_tree("/etc/X11/xorg.conf");
  ASSERT_TRUE(write_file("/etc/X11/xorg.conf.d/99-input-tavrix.conf",
                         std::string("Section \"InputClass\"\n"
                                     "    Identifier \"tavrix touch\"\n"
                                     "    Driver \"tavrix\"\n"
                                     "    Option \"Monitor\" \"") +
                             c.configured + "\"\nEndSection\n"));
  const Image other_before = grab(display(), c.other.x, c.other.y, c.other.width, c.other.height);

  launch_verify({});
  const std::vector<Point> crosses = check_points(5, c.monitor);
  const std::vector<Point> touches = touch_every_cross(c.monitor, crosses, std::vector<Point>(5));
  ASSERT_FALSE(HasFailure());
  expect_verdict(c.monitor, crosses, touches, std::string("verify.") + c.name);
  const Image other_after = grab(display(), c.other.x, c.other.y, c.other.width, c.other.height);
  EXPECT_TRUE(other_before.rgb == other_after.rgb) << "the other monitor changed";
  const Window window = wait_verify_window(verify_->pid());
  const std::optional<Geometry> geometry = root_geometry(display(), window);
  EXPECT_TRUE(geometry && same_geometry(*geometry, c.monitor)) << "the window does not cover the monitor";

  ASSERT_TRUE(press_key(display_name(), "Return"));
  const Finished done = verify_->finish(Millis(5000));
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, expected_lines(crosses, touches, 10));
  EXPECT_EQ(done.err, c.err);
  verify_.reset();
  x_.reset();
}

INSTANTIATE_TEST_SUITE_P(, TwoMonitors, ::testing::ValuesIn(kMonitorCases), RowName());

// ---- the verdict's size and colour on a small and a 4K monitor ---------------------

constexpr uint32_t kGoodGreen = 0x007a00;
constexpr uint32_t kBadRed = 0xb00000;

// How the verdict looks: the tallest run of rows holding its colour (one
// line of glyphs, ascender to descender), and the pixels of each colour.
struct VerdictLook {
  int glyph_height = 0;
  int good_pixels = 0, bad_pixels = 0;
};

VerdictLook look_at(const Image& image, uint32_t colour) {
  VerdictLook look;
  int run = 0;
  for (int y = image.y0; y < image.y0 + image.height; ++y) {
    bool row = false;
    for (int x = image.x0; x < image.x0 + image.width; ++x) {
      const uint32_t c = image.at(x, y);
      look.good_pixels += c == kGoodGreen;
      look.bad_pixels += c == kBadRed;
      row = row || c == colour;
    }
    run = row ? run + 1 : 0;
    look.glyph_height = std::max(look.glyph_height, run);
  }
  return look;
}

// A good verdict is green and a bad one dark red, and on 3840x2160 their
// glyphs are at least as tall as on 1024x768 (they grow with the screen).
TEST_F(VerifyTest, TheVerdictGrowsWithTheScreenAndIsColouredByItsWord) {
  const struct {
    int width, height;
  } sizes[] = {{1024, 768}, {3840, 2160}};
  int heights[2][2] = {};  // [size][bad]
  for (int size = 0; size < 2; ++size) {
    const Geometry screen{0, 0, sizes[size].width, sizes[size].height};
    for (int bad = 0; bad < 2; ++bad) {
      const std::string row = std::to_string(screen.width) + "x" + std::to_string(screen.height) + (bad ? "_bad" : "_good");
      SCOPED_TRACE(row);
      verify_.reset();
      wm_.reset();
      std::string why;
      x_ = XServer::start_screens(scratch(), {row.substr(0, row.find('_')) + "x24"}, 0, &why);
      ASSERT_TRUE(x_) << why;
      ASSERT_NO_FATAL_FAILURE(start_window_manager());
      launch_verify({});
      const std::vector<Point> crosses = check_points(5, screen);
      std::vector<Point> offsets(crosses.size());
      if (bad) offsets[1].x = 40;
      const std::vector<Point> touches = touch_every_cross(screen, crosses, offsets);
      ASSERT_FALSE(HasFailure());
      ASSERT_NO_FATAL_FAILURE(expect_verdict(screen, crosses, touches, "verify.verdict_" + row));
      const VerdictLook look = look_at(grab_screen(display()), bad ? kBadRed : kGoodGreen);
      EXPECT_GT(bad ? look.bad_pixels : look.good_pixels, 100) << "the verdict is not in its colour";
      EXPECT_EQ(bad ? look.good_pixels : look.bad_pixels, 0) << "the verdict shows the other colour";
      heights[size][bad] = look.glyph_height;
      std::printf("[ verdict ] %s: glyphs %d px tall, %06x\n", row.c_str(), look.glyph_height,
                  bad ? kBadRed : kGoodGreen);
      const Finished done = verify_->finish(Millis(15000));
      EXPECT_TRUE(done.exited && done.status == bad) << done.err;
    }
  }
  for (int bad = 0; bad < 2; ++bad) {
    EXPECT_GT(heights[0][bad], 15) << "no line of glyphs found at 1024x768";
    EXPECT_GE(heights[1][bad], heights[0][bad]) << (bad ? "bad" : "good") << " verdict";
  }
}

}  // namespace
}  // namespace e2e
