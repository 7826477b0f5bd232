// tx-simdriver on a private Xvfb with real xdotool clicks: each release that a
// plain client window receives finds that click's sample already written, and
// the window still gets every press and release.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "child.h"
#include "files.h"
#include "xorg_dummy.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

struct Click {
  int x, y, button;
  std::string sample;  // what CalibData holds when the release arrives
};

// What the client window saw of one click.
struct Seen {
  int presses = 0, releases = 0;
  int press_x = -1, press_y = -1, press_button = 0;
  std::string sample_at_release = "(no release)";
  bool press_first = false;
};

class SimdriverOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = find_program("xdotool");
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty() || xdotool_.empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string why;
    ASSERT_TRUE(start_x_server({xvfb, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                               dir_ / "xvfb.log", &server_, &display_name_, &why))
        << why;
    ASSERT_TRUE(wait_until([&] { return (display_ = XOpenDisplay(display_name_.c_str())); },
                           Millis(5000)));
    open_client_window();
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    stop_x_server(&server_);
  }

  // A plain full-screen window that wants its button events, as Kivo's does.
  void open_client_window() {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window_);
    XEvent event;
    ASSERT_TRUE(wait_until([&] {
      return XCheckTypedWindowEvent(display_, window_, MapNotify, &event) == True;
    }, Millis(5000)));
  }

  std::unique_ptr<Child> start_simdriver(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {TX_SIMDRIVER, "--display", display_name_, "--verbose",
                                     "--output", output()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto simdriver = std::make_unique<Child>(argv, "", dir_ / "simdriver.out", err_path());
    // It announces itself once its selection and grab are in force.
    const bool ready = wait_until([&] {
      return read_file(err_path()).value_or("").find("presses held") != std::string::npos;
    }, Millis(10000));
    EXPECT_TRUE(ready) << read_file(err_path()).value_or("");
    return simdriver;
  }

  Child start_click(int x, int y, int button) {
    return Child({xdotool_, "mousemove", std::to_string(x), std::to_string(y), "click",
                  std::to_string(button)},
                 display_name_, dir_ / "xdotool.out", dir_ / "xdotool.err");
  }

  // Takes the window's button events out of the queue; the sample file is
  // read the moment the first release is taken, as Kivo reads it.
  void take_events(Seen* seen) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xany.window != window_) continue;
      if (event.type == ButtonPress) {
        ++seen->presses;
        seen->press_first = seen->releases == 0;
        seen->press_x = event.xbutton.x_root;
        seen->press_y = event.xbutton.y_root;
        seen->press_button = static_cast<int>(event.xbutton.button);
      } else if (event.type == ButtonRelease) {
        if (++seen->releases == 1) seen->sample_at_release = read_file(output()).value_or("(none)");
      }
    }
  }

  // Reads the window's events while a click is under way, until its release.
  void watch_click(Seen* seen) {
    wait_until([&] {
      take_events(seen);
      if (seen->releases > 0) return true;
      pollfd x_connection{ConnectionNumber(display_), POLLIN, 0};
      poll(&x_connection, 1, 5);
      return false;
    }, Millis(5000));
  }

  // Everything the server has sent the window so far: after a round trip,
  // events sent before its reply are queued here.
  void take_what_has_come(Seen* seen) {
    XSync(display_, False);
    take_events(seen);
  }

  Seen click(int x, int y, int button) {
    Child tool = start_click(x, y, button);
    Seen seen;
    watch_click(&seen);
    EXPECT_EQ(tool.wait(Millis(5000)), 0) << read_file(dir_ / "xdotool.err").value_or("");
    take_what_has_come(&seen);  // nothing more may belong to this click
    return seen;
  }

  void expect_clicks(const std::vector<Click>& clicks) {
    for (const Click& c : clicks) {
      SCOPED_TRACE("click at " + std::to_string(c.x) + "," + std::to_string(c.y));
      const Seen seen = click(c.x, c.y, c.button);
      EXPECT_EQ(seen.presses, 1);
      EXPECT_EQ(seen.releases, 1);
      EXPECT_TRUE(seen.press_first);
      EXPECT_EQ(seen.press_x, c.x);
      EXPECT_EQ(seen.press_y, c.y);
      EXPECT_EQ(seen.press_button, c.button);
      EXPECT_EQ(seen.sample_at_release, c.sample);
    }
  }

  std::string output() const { return dir_ / "CalibData"; }
  std::string err_path() const { return dir_ / "simdriver.err"; }

  TempDir dir_;
  std::string xdotool_;
  pid_t server_ = -1;
  std::string display_name_;
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct Configuration {
  const char* what;
  std::vector<std::string> options;
  std::vector<Click> clicks;  // consecutive samples differ, so a stale one shows
  int stop_signal;
};

TEST_F(SimdriverOnXvfb, EachReleaseFindsItsClicksSample) {
  const std::vector<Configuration> configurations = {
      {"one raw unit per pixel, from 1",
       {"--x-range", "1:1024", "--y-range", "1:768", "--aux", "2"},
       {{0, 0, 1, "1 1 2\n"},
        {1023, 767, 1, "1024 768 2\n"},
        {300, 200, 3, "301 201 2\n"},
        {700, 500, 1, "701 501 2\n"}},
       SIGTERM},
      {"defaults",
       {},
       {{512, 384, 1, "2050 2051 0\n"}, {1023, 0, 1, "4095 1 0\n"}},
       SIGINT},
      {"panel on the bottom-right quarter, turned 90 degrees",
       {"--screen", "512x384+512+384", "--rotate", "90", "--range", "1:1001"},
       {{512, 384, 1, "1 1001 0\n"}, {1023, 767, 1, "1001 1 0\n"}, {100, 767, 1, "1001 1001 0\n"}},
       SIGTERM},
      {"turned 180 degrees, x mirrored back",
       {"--x-range", "1:1024", "--y-range", "1:768", "--rotate", "180", "--invert-x"},
       {{10, 20, 1, "11 748 0\n"}, {1000, 700, 1, "1001 68 0\n"}},
       SIGTERM},
  };
  for (const Configuration& c : configurations) {
    SCOPED_TRACE(c.what);
    remove(output().c_str());
    auto simdriver = start_simdriver(c.options);
    expect_clicks(c.clicks);
    simdriver->signal(c.stop_signal);
    EXPECT_EQ(simdriver->wait(Millis(5000)), 0);
    const std::string err = read_file(err_path()).value_or("");
    EXPECT_NE(err.find("tx-simdriver: stopped\n"), std::string::npos) << err;
  }
}

TEST_F(SimdriverOnXvfb, NoiseStaysWithinItsBoundAndRepeatsWithItsSeed) {
  const std::vector<std::string> options = {"--x-range", "1:1024", "--y-range", "1:768",
                                            "--noise", "3", "--seed", "5"};
  std::vector<std::string> first_run;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto simdriver = start_simdriver(options);
    std::vector<std::string> samples;
    for (int i = 0; i < 4; ++i) {
      const Seen seen = click(400 + i, 300, 1);
      int x = 0, y = 0, aux = -1;
      ASSERT_EQ(sscanf(seen.sample_at_release.c_str(), "%d %d %d", &x, &y, &aux), 3)
          << seen.sample_at_release;
      EXPECT_LE(std::abs(x - (401 + i)), 3);
      EXPECT_LE(std::abs(y - 301), 3);
      EXPECT_EQ(aux, 0);
      samples.push_back(seen.sample_at_release);
    }
    simdriver->signal(SIGTERM);
    EXPECT_EQ(simdriver->wait(Millis(5000)), 0);
    if (run == 0) {
      first_run = samples;
    } else {
      EXPECT_EQ(samples, first_run);
    }
  }
  // Jitter that never moved a sample would not be jitter.
  bool moved = false;
  for (int i = 0; i < 4; ++i) moved = moved || first_run[i] != std::to_string(401 + i) + " 301 0\n";
  EXPECT_TRUE(moved);
}

// The ordering does not rest on the simulator being quick: while it cannot
// run, the click waits in the server, press and release alike.
TEST_F(SimdriverOnXvfb, AStoppedSimulatorHoldsTheClickBack) {
  auto simdriver = start_simdriver({"--x-range", "1:1024", "--y-range", "1:768"});
  expect_clicks({{100, 100, 1, "101 101 0\n"}});

  simdriver->signal(SIGSTOP);
  {
    Child tool = start_click(600, 400, 1);
    // xdotool ends after a round trip, so the server has handled the click.
    ASSERT_EQ(tool.wait(Millis(5000)), 0) << read_file(dir_ / "xdotool.err").value_or("");
  }
  Seen held;
  take_what_has_come(&held);
  EXPECT_EQ(held.presses, 0);
  EXPECT_EQ(held.releases, 0);

  simdriver->signal(SIGCONT);
  Seen seen;
  watch_click(&seen);
  take_what_has_come(&seen);
  EXPECT_EQ(seen.presses, 1);
  EXPECT_EQ(seen.releases, 1);
  EXPECT_TRUE(seen.press_first);
  EXPECT_EQ(seen.sample_at_release, "601 401 0\n");

  simdriver->signal(SIGTERM);
  EXPECT_EQ(simdriver->wait(Millis(5000)), 0);
}

// Only one client can hold the root's button grab; a second simulator says
// so and still writes its samples, only without the ordering.
TEST_F(SimdriverOnXvfb, ASecondSimulatorWarnsAndOnlyWatches) {
  auto first = start_simdriver({});
  const std::string second_output = dir_ / "SecondCalibData";
  Child second({TX_SIMDRIVER, "--display", display_name_, "--verbose", "--output", second_output,
                "--x-range", "1:1024", "--y-range", "1:768"},
               "", dir_ / "second.out", dir_ / "second.err");
  const std::string warning =
      "tx-simdriver: another client holds a button grab on the root window of " + display_name_ +
      "; presses are only seen, and a quick release may beat the sample\n";
  EXPECT_TRUE(wait_until([&] {
    return read_file(dir_ / "second.err").value_or("").find("presses only seen") != std::string::npos;
  }, Millis(10000)));
  EXPECT_EQ(read_file(dir_ / "second.err").value_or("").rfind(warning, 0), 0u);

  expect_clicks({{300, 200, 1, "1202 1069 0\n"}});
  EXPECT_TRUE(wait_until([&] { return read_file(second_output) == "301 201 0\n"; }, Millis(5000)));

  first->signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first->wait(Millis(5000)), 0);
  EXPECT_EQ(second.wait(Millis(5000)), 0);
}

}  // namespace
