// A private Xorg server with the dummy video driver, for tests that need a
// desktop of several monitors: outputs DUMMY0, DUMMY1, ... laid out by xrandr.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class TempDir;

// One output of the dummy server, DUMMY<i> for the i-th entry of a layout.
struct DummyOutput {
  int x, y, width, height;
  bool enabled = true;  // false: connected, but switched off and without a CRTC
};

// Starts an X server from command (program path first; "-displayfd" is added)
// with its standard output and error in output_path, and waits, within a
// bound, until it accepts connections. Fills pid and display (":N"), or why.
bool start_x_server(const std::vector<std::string>& command, const std::string& output_path,
                    pid_t* pid, std::string* display, std::string* why);
// Stops a server started above: SIGTERM, then SIGKILL after a bounded wait.
void stop_x_server(pid_t* pid);
// The path of an executable found in PATH, or "".
std::string find_program(const char* program);

// Whether an Xorg binary and the dummy driver can be found: the only reason a
// test may skip.
bool xorg_dummy_installed();

// An input device of the server's own, on Xorg's inputtest driver, which
// needs no hardware: its name as XInput lists it, its DeviceType ("Touch",
// "Keyboard", "PointerAbsolute", ...).
struct DummyInput {
  std::string name;
  std::string type;
};

// Starts Xorg on a display number that it picks itself (so parallel tests do
// not collide), with its configuration and log in a temporary directory, and
// stops it when it goes out of scope. The server reads no configuration of
// the host and adds no input devices but the ones a test asks for.
class XorgDummy {
 public:
  XorgDummy();
  ~XorgDummy();
  XorgDummy(const XorgDummy&) = delete;
  XorgDummy& operator=(const XorgDummy&) = delete;

  // Starts the server and gives it the layout. Returns whether the server runs
  // with exactly that layout; error() says why not.
  bool start(const std::vector<DummyOutput>& layout, const std::vector<DummyInput>& inputs = {});
  // Lays the outputs of the running server out anew; outputs that an earlier
  // layout used and this one does not are switched off.
  bool shape(const std::vector<DummyOutput>& layout);
  // Stops the server (SIGTERM, then SIGKILL after a bounded wait).
  void stop();

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }
  std::string log_path() const;

 private:
  bool fail(const std::string& why);
  bool run_xrandr(const std::vector<std::string>& arguments);
  bool layout_is(const std::vector<DummyOutput>& layout);

  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  std::set<std::string> modes_;          // created on this server
  std::set<std::string> output_modes_;   // "output mode" pairs added
  size_t outputs_used_ = 0;
};
