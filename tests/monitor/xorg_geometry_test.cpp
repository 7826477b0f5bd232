// The touch monitor's geometry on real X servers: Xorg with the dummy driver
// for several monitors, and Xvfb without RandR.
// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "geometry_compare.h"
#include "geometry_scan.h"
#include "monitor_geometry.h"
#include "monitor_name.h"
#include "files.h"
#include "xorg_dummy.h"

// No server here offers a RandR older than 1.2: this binary's own
// XRRQueryVersion answers 1.1 once asked to, and else asks the real one.
namespace {
bool randr_one_point_one = false;
}  // namespace

extern "C" Status XRRQueryVersion(Display* display, int* major, int* minor) {
  if (randr_one_point_one) {
    *major = 1;
    *minor = 1;
    return True;
  }
  using Query = Status (*)(Display*, int*, int*);
  static const auto real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XRRQueryVersion"));
  return real(display, major, minor);
}

namespace {

constexpr MonitorGeometry dummy0 = {0, 0, 1280, 800};
constexpr MonitorGeometry dummy1 = {1280, 0, 1024, 768};
constexpr MonitorGeometry dummy2 = {2304, 0, 800, 600};

const std::vector<DummyOutput> two_monitors = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};

const char snippet_path[] = "etc/X11/xorg.conf.d/99-input-tavrix.conf";

std::string snippet_naming(const char* output) {
  return std::string("Section \"InputClass\"\n"
                     "    Identifier \"tavrix touch\"\n"
                     "    MatchIsTouchscreen \"on\"\n"
                     "    Driver \"tavrix\"\n"
                     "    Option \"Monitor\" \"") +
         output + "\"\nEndSection\n";
}

struct Answer {
  int result;
  MonitorGeometry geometry;
  std::string printed;
};

Answer ask(Display* display) {
  Answer answer{-1, {-1, -1, -1, -1}, ""};
  OutputCapture capture;
  answer.result = get_touch_monitor_geometry(display, &answer.geometry);
  answer.printed = capture.out();
  return answer;
}

// One server for the suite; every test lays out the monitors it needs.
class XorgGeometryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!xorg_dummy_installed()) return;
    server = new XorgDummy;
    started = server->start(two_monitors);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
    ASSERT_TRUE(started) << server->error();
    set_monitor_config_root_for_testing(config.path());
  }
  void TearDown() override {
    set_monitor_config_root_for_testing("");
    if (display != nullptr) XCloseDisplay(display);
  }

  void open_display() {
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr) << server->display();
  }

  void configure(const char* relative_path, const std::string& text) {
    const std::string path = config / relative_path;
    make_dirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(write_file(path, text));
  }

  std::string version_line() {
    int major = 0, minor = 0;
    XRRQueryVersion(display, &major, &minor);
    return "Tavrix: Using X RandR Extension " + std::to_string(major) + "." +
           std::to_string(minor) + "\n";
  }

  static XorgDummy* server;
  static bool started;
  TempDir config;
  Display* display = nullptr;
};

XorgDummy* XorgGeometryTest::server = nullptr;
bool XorgGeometryTest::started = false;

TEST_F(XorgGeometryTest, TheNamedMonitor) {
  ASSERT_TRUE(server->shape(two_monitors)) << server->error();
  configure(snippet_path, snippet_naming("DUMMY1"));
  open_display();
  Answer answer = ask(display);
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.geometry, dummy1);
  EXPECT_EQ(answer.printed, version_line());
}

TEST_F(XorgGeometryTest, NothingNamedGivesTheMonitorAtTheOrigin) {
  ASSERT_TRUE(server->shape({{1280, 0, 1024, 768}, {0, 0, 1280, 800}})) << server->error();
  open_display();
  Answer answer = ask(display);
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.geometry, dummy0);
}

TEST_F(XorgGeometryTest, ThreeMonitorsNamedInTheMainConfiguration) {
  ASSERT_TRUE(server->shape({{0, 0, 1280, 800}, {1280, 0, 1024, 768}, {2304, 0, 800, 600}}))
      << server->error();
  configure("etc/X11/xorg.conf",
            "Section \"InputDevice\"\n\tIdentifier \"touch\"\n\tDriver \"tavrix\"\n"
            "\tOption \"Monitor\" \"DUMMY2\"\nEndSection\n");
  open_display();
  Answer answer = ask(display);
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.geometry, dummy2);
}

// An output switched off stays connected without a CRTC and shows what the
// output before it shows.
TEST_F(XorgGeometryTest, AMonitorSwitchedOffBorrowsTheOneBeforeIt) {
  std::vector<DummyOutput> layout = two_monitors;
  layout[1].enabled = false;
  ASSERT_TRUE(server->shape(layout)) << server->error();
  configure(snippet_path, snippet_naming("DUMMY1"));
  open_display();
  Answer answer = ask(display);
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.geometry, dummy0);
}

// Kivo's Xwayland check takes the outputs' names from the scan in place of a
// second scan of its own: they must be the server's list, in its order, the
// switched-off output too.
TEST_F(XorgGeometryTest, TheScanHandsOnTheNamesOfEveryOutput) {
  std::vector<DummyOutput> layout = two_monitors;
  layout[1].enabled = false;
  ASSERT_TRUE(server->shape(layout)) << server->error();
  open_display();
  MonitorGeometry geometry{};
  std::vector<std::string> names = {"sentinel"};
  OutputCapture capture;
  EXPECT_EQ(get_touch_monitor_geometry(display, &geometry, nullptr, nullptr, &names), 1);
  EXPECT_EQ(names, randr_output_names(display));
  EXPECT_GE(names.size(), 2u);
}

// The file behind libXrandr.so.2 as this process loaded it.
std::string xrandr_file() {
  void* library = dlopen("libXrandr.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  char real[PATH_MAX];
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && realpath(map->l_name, real) != nullptr) {
    path = real;
  }
  dlclose(library);
  return path;
}

// Where only the versioned library exists, the geometry is found all the same.
// A fresh process runs in a mount namespace of its own in which the file that
// both names lead to reads as empty; it loads a copy under the versioned name.
TEST_F(XorgGeometryTest, FindsTheVersionedLibraryWithoutTheDevelopmentLink) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding a library needs a mount namespace, so root";
  ASSERT_TRUE(server->shape(two_monitors)) << server->error();
  configure(snippet_path, snippet_naming("DUMMY1"));
  const std::string library = xrandr_file();
  ASSERT_FALSE(library.empty());
  make_dirs(config / "lib");
  ASSERT_TRUE(write_file(config / "lib/libXrandr.so.2", read_file(library).value_or("")));
  const std::string empty = config / "empty";
  ASSERT_TRUE(write_file(empty, ""));
  const std::string messages = config / "probe.err";
  const std::string library_path = config / "lib";

  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << strerror(errno);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(10);
    }
    if (mount(empty.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(11);
    if (!freopen(messages.c_str(), "w", stderr)) _exit(12);
    setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
    execl(KIVO_XRANDR_FALLBACK_PROBE, KIVO_XRANDR_FALLBACK_PROBE, server->display().c_str(),
          config.path().c_str(), "hidden", static_cast<char*>(nullptr));
    _exit(13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no namespace, 11: cannot hide, 13: no probe, "
                                       "3: still loads, 4: no display, 5: not found";
  EXPECT_EQ(read_file(messages).value_or(""), "1280 0 1024 768\n");
}

// Where the development link is found, it is the library used. A fresh
// process whose library path leads "libXrandr.so" to a stand-in gets the
// stand-in's one output; "libXrandr.so.2" is the real library it links.
TEST_F(XorgGeometryTest, PrefersTheDevelopmentLinkToTheVersionedLibrary) {
  ASSERT_TRUE(server->shape(two_monitors)) << server->error();
  configure(snippet_path, snippet_naming("DUMMY1"));
  const std::string messages = config / "probe.err";

  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << strerror(errno);
  if (child == 0) {
    if (!freopen(messages.c_str(), "w", stderr)) _exit(12);
    setenv("LD_LIBRARY_PATH", KIVO_STUB_XRANDR_DIR, 1);
    execl(KIVO_XRANDR_FALLBACK_PROBE, KIVO_XRANDR_FALLBACK_PROBE, server->display().c_str(),
          config.path().c_str(), static_cast<char*>(nullptr));
    _exit(13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "13: no probe, 4: no display, 5: not found";
  EXPECT_EQ(read_file(messages).value_or(""), "7 9 640 480\n") << "1280 0 1024 768 is the real library";
}

// An 800x600 Xvfb of the test's own; the configuration is read below dir.
class XvfbGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  }
  void TearDown() override {
    randr_one_point_one = false;
    set_monitor_config_root_for_testing("");
    if (display != nullptr) XCloseDisplay(display);
    if (pid > 0) stop_x_server(&pid);
  }
  void start(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {xvfb, "-screen", "0", "800x600x24", "-nolisten", "tcp"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string name, why;
    ASSERT_TRUE(start_x_server(argv, dir / "Xvfb.out", &pid, &name, &why)) << why;
    display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    set_monitor_config_root_for_testing(dir.path());
  }

  std::string xvfb;
  TempDir dir;
  pid_t pid = -1;
  Display* display = nullptr;
};

TEST_F(XvfbGeometry, WithoutRandrNothingIsPrintedAndTheScreenIsKept) {
  ASSERT_NO_FATAL_FAILURE(start({"-extension", "RANDR"}));
  const Answer answer = ask(display);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.geometry, (MonitorGeometry{0, 0, 800, 600}));
  EXPECT_EQ(answer.printed, "");
  // No scan ran, so no name is handed on.
  MonitorGeometry geometry{};
  std::vector<std::string> names = {"sentinel"};
  EXPECT_EQ(get_touch_monitor_geometry(display, &geometry, nullptr, nullptr, &names), 0);
  EXPECT_TRUE(names.empty());
}

TEST_F(XvfbGeometry, ARandrOlderThanOnePointTwoIsReportedAsSuch) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  randr_one_point_one = true;
  const Answer answer = ask(display);
  MonitorGeometry geometry{};
  TouchMonitorReport report;
  const int reported = get_touch_monitor_geometry(display, &geometry, &report);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.geometry, (MonitorGeometry{0, 0, 800, 600}));
  EXPECT_EQ(answer.printed, "Tavrix: Using X RandR Extension 1.1\n");
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(report.reached, GeometryStep::kRandrTooOld);
  EXPECT_TRUE(report.version_known);
  EXPECT_EQ(report.randr_major * 10 + report.randr_minor, 11);
}

TEST(NoDisplay, GivesNothingAndAnEmptyRectangle) {
  MonitorGeometry geometry{7, 7, 7, 7};
  OutputCapture capture;
  EXPECT_EQ(get_touch_monitor_geometry(nullptr, &geometry), 0);
  EXPECT_EQ(geometry, (MonitorGeometry{0, 0, 0, 0}));
  EXPECT_EQ(capture.out(), "");
}

}  // namespace
