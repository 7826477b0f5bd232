// Kivo's X error handler on a real Xvfb: a window destroyed by another client
// ends as closed, any other untrapped refusal lowers the flags before the
// toolkit's report and exit, and the toolkit's own traps still get their code.
// gtest before the X headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "x_errors.h"

#include "files.h"
#include "xorg_dummy.h"

namespace {

enum class Fault { kWindowDestroyed, kUnknownPixmap, kBadValue, kTrappedError };

struct ErrorCase {
  const char* name;
  Fault fault;
  int status;           // the child's exit status
  const char* said;     // what its standard error begins with
  bool toolkit_report;  // followed by GDK's report of the error
};
void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.name; }

constexpr int kGone = 10, kTrapped = 20, kNotEnded = 30;

const ErrorCase kErrorCases[] = {
    {"window_destroyed_by_another_client", Fault::kWindowDestroyed, kGone, "gone\n", false},
    {"window_there_but_a_drawable_refused", Fault::kUnknownPixmap, 1, "refused\n", true},
    {"an_error_no_window_explains", Fault::kBadValue, 1, "refused\n", true},
    {"a_trapped_error_goes_to_the_trap", Fault::kTrappedError, kTrapped, "", false},
};

// Under LeakSanitizer: the refusal rows end in the toolkit's own exit(1),
// which leaves its report's text allocated; the child's memory is not what
// these rows judge.
extern "C" void __lsan_disable() __attribute__((weak));

void say(const char* text) { (void)!write(2, text, strlen(text)); }
[[noreturn]] void on_gone() {
  say("gone\n");
  _exit(kGone);
}
int on_refused() {
  say("refused\n");
  return 1;
}

// In the child: a realized window, the handler in place, then the fault.
[[noreturn]] void run_fault(const std::string& display_name, Fault fault) {
  int argc = 1;
  char name[] = "x_errors_test";
  char* args[] = {name, nullptr};
  char** argv = args;
  if (__lsan_disable != nullptr) __lsan_disable();
  setenv("DISPLAY", display_name.c_str(), 1);
  if (!gtk_init_check(&argc, &argv)) _exit(40);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  gdk_flush();
  watch_x_errors(window, {on_gone, on_refused});
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  switch (fault) {
    case Fault::kWindowDestroyed: {
      Display* other = XOpenDisplay(display_name.c_str());
      XDestroyWindow(other, GDK_WINDOW_XID(gdk_window));
      XSync(other, False);
      // Drawn before the DestroyNotify is read, as a tick would.
      gdk_draw_rectangle(gdk_window, gtk_widget_get_style(window)->black_gc, TRUE, 0, 0, 10, 10);
      XSync(display, False);
      break;
    }
    case Fault::kUnknownPixmap:
      XFreePixmap(display, GDK_WINDOW_XID(gdk_window) + 0x1000);
      XSync(display, False);
      break;
    case Fault::kBadValue:
      XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), 4, 4, 77);
      XSync(display, False);
      break;
    case Fault::kTrappedError: {
      gdk_error_trap_push();
      XFreePixmap(display, GDK_WINDOW_XID(gdk_window) + 0x1000);
      gdk_flush();
      _exit(gdk_error_trap_pop() == BadPixmap ? kTrapped : 21);
    }
  }
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  _exit(kNotEnded);
}

class XErrors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    std::string why;
    ASSERT_TRUE(start_x_server({xvfb, "-screen", "0", "320x240x24", "-nolisten", "tcp"}, dir / "Xvfb.out", &server,
                               &display_name, &why))
        << why;
  }
  void TearDown() override {
    if (server > 0) stop_x_server(&server);
  }
  TempDir dir;
  pid_t server = -1;
  std::string display_name;
};

TEST_P(XErrors, EndAsTheDestroyedWindowOrTheRefusalExplains) {
  const ErrorCase& c = GetParam();
  const std::string err = dir / "child.err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    run_fault(display_name, c.fault);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string said = read_file(err).value_or("");
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), c.status) << said;
  EXPECT_EQ(said.compare(0, strlen(c.said), c.said), 0) << said;
  EXPECT_EQ(said.find("received an X Window System error") != std::string::npos, c.toolkit_report) << said;
}

INSTANTIATE_TEST_SUITE_P(, XErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& row) { return std::string(row.param.name); });

}  // namespace
