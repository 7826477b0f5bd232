// The shipped Kivo and txdat doctor on Xwayland, as a kiosk runs them: weston
// (its X11 back end on an Xvfb, the kiosk shell, --xwayland) starts Xwayland,
// Kivo's window shows through weston on the Xvfb, and the clicks there reach
// it through weston and Xwayland.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

const std::string kTxdat = [] {
  const std::string kivo = kKivo;
  return kivo.substr(0, kivo.rfind('/') + 1) + "txdat";
}();

bool installed(const char* program) {
  return run_tool({"sh", "-c", std::string("command -v ") + program}, "", "/dev/null").status == 0;
}

class OnXwayland : public KivoTest {
 protected:
  void SetUp() override {
    KivoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!installed("weston") || !installed("Xwayland")) {
      GTEST_SKIP() << "weston or Xwayland is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start_x());
    // weston wants a runtime directory of its own user, closed to others.
    const std::string runtime = scratch() + "/runtime";
    ASSERT_TRUE(make_dirs(runtime, 0700));
    weston_ = std::make_unique<Child>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so",
                                 "--xwayland", "--no-config", "--width=1024", "--height=768"},
        std::map<std::string, std::string>{{"DISPLAY", display_name()},
                                           {"XDG_RUNTIME_DIR", runtime},
                                           {"WAYLAND_DISPLAY", ""}},
        scratch() + "/weston");
    // weston picks the X display number and says it; Xwayland starts on the first client.
    const std::regex listening("xserver listening on display (:[0-9]+)");
    std::smatch found;
    std::string log;
    ASSERT_TRUE(wait_until(
        [&] {
          log = read_file(scratch() + "/weston.err").value_or("");
          return std::regex_search(log, found, listening) || !weston_->running();
        },
        Millis(10000)));
    ASSERT_FALSE(found.empty()) << "weston gave no X display:\n" << log;
    xwayland_ = found[1];
  }

  // weston goes with its Xvfb, after the fixture has taken its picture.
  void TearDown() override {
    KivoTest::TearDown();
    if (weston_) weston_->stop();
  }

  Finished doctor(const std::vector<std::string>& args, const std::string& stem) {
    std::vector<std::string> argv = {kTxdat, "doctor"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, {{"DISPLAY", xwayland_}}, scratch() + "/" + stem).finish(Millis(20000));
  }

  std::unique_ptr<Child> weston_;
  std::string xwayland_;
};

const char kXwaylandFinding[] =
    "problem X server: the X server is Xwayland (it names its RandR output XWAYLAND0): X input "
    "drivers such as tavrix do not run under it, so nothing reads the calibration Kivo stores; "
    "the touch screen's calibration is the compositor's job\n";

TEST_F(OnXwayland, TheDoctorSaysNoXInputDriverRunsThere) {
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sealed_record(recognisable_record())));
  const Finished text = doctor({}, "doctor");
  ASSERT_TRUE(text.exited) << text.err;
  std::printf("---- txdat doctor on Xwayland (exit %d)\n%s", text.status, text.out.c_str());
  EXPECT_EQ(text.status, 1) << text.out << text.err;
  EXPECT_NE(text.out.find(kXwaylandFinding), std::string::npos) << text.out;
  // Without an X input driver, the log and the device list have nothing to tell.
  EXPECT_EQ(text.out.find("tavrix driver:"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("input devices:"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "");

  const Finished json = doctor({"--json"}, "doctor-json");
  ASSERT_TRUE(json.exited);
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("\"x_server\": {\"xwayland\": true, \"log\": null, "
                          "\"tavrix_devices\": [], \"input_devices\": null}"),
            std::string::npos)
      << json.out;
}

TEST_F(OnXwayland, KivoWarnsOnceAndCalibratesAsEverywhere) {
  // A sound record, so that the one warning is the one about the server.
  const std::string before = sealed_record(recognisable_record());
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  launch({"4"}, {{"DISPLAY", xwayland_}});
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 3);
  // weston fills its output with red until a client covers it, and the red
  // would pass for the mark's cross: the touches start once Kivo's white shows.
  ASSERT_TRUE(wait_until([&] { return area_white(display(), 512, 384, 4); }, Millis(15000)))
      << "Kivo's window never covered weston's output";
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  std::istringstream lines(done.err);
  int warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[Kivo] warning: ", 0) != 0) continue;
    ++warnings;
    std::printf("Kivo on Xwayland, standard error: %s\n", line.c_str());
    EXPECT_EQ(line,
              "[Kivo] warning: the X server is Xwayland (it names its RandR output XWAYLAND0): X "
              "input drivers such as tavrix do not run under it, so the touch screen will not use "
              "this calibration; its calibration is the compositor's job");
  }
  EXPECT_EQ(warnings, 1) << done.err;
}

}  // namespace
}  // namespace e2e
