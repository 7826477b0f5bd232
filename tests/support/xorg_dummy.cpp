// Starts, shapes and stops a private Xorg with the dummy driver.
#include "xorg_dummy.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "files.h"

// Runs a private X server on the dummy video driver and gives it the outputs a test asks for.
// XorgDummy::start() writes a configuration into a fresh TempDir, launches Xorg through
// start_x_server(), which waits for the display number, and then calls shape(). That method uses
// the xrandr program to create modes, attach them and place the outputs, and layout_is() reads the
// result back through Xlib. Failures pass through fail(), which keeps the reason together with the
// end of the server log.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto start_timeout = std::chrono::seconds(20);
constexpr auto stop_timeout = std::chrono::seconds(10);
constexpr char dummy_driver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// The first executable match in PATH order wins; an empty string means none was found.
std::string find_in_path(const char* program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// No input devices: the server must not take the host's keyboard or mouse.
constexpr char server_flags[] = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
)";

std::string server_config(int virtual_width, int virtual_height) {
  std::ostringstream config;
  config << "Section \"Device\"\n"
            "    Identifier \"dummy\"\n"
            "    Driver \"dummy\"\n"
            "    VideoRam 256000\n"
            "EndSection\n"
            "Section \"Monitor\"\n"
            "    Identifier \"monitor\"\n"
            "    HorizSync 5.0-1000.0\n"
            "    VertRefresh 5.0-200.0\n"
            "EndSection\n"
            "Section \"Screen\"\n"
            "    Identifier \"screen\"\n"
            "    Device \"dummy\"\n"
            "    Monitor \"monitor\"\n"
            "    DefaultDepth 24\n"
            "    SubSection \"Display\"\n"
            "        Depth 24\n"
            "        Virtual "
         << virtual_width << " " << virtual_height
         << "\n"
            "    EndSubSection\n"
            "EndSection\n";
  return config.str();
}

// Built from the size alone, so outputs of equal size share one mode and shape() creates it once.
std::string mode_name(const DummyOutput& output) {
  return "kivo_" + std::to_string(output.width) + "x" + std::to_string(output.height);
}

// A plain modeline; the refresh drops where the pixel clock would pass what
// the dummy driver accepts.
std::vector<std::string> modeline(const DummyOutput& output) {
  const int w = output.width, h = output.height;
  const int htotal = w + 160, vtotal = h + 25;
  // Total pixels per frame times 60 Hz. 1920x1080 has totals 2080 and 1105, which gives 137.90
  // MHz. 3840x2160 would need 524.4 MHz, so it is held at 250 and refreshes at about 28.6 Hz.
  double clock_mhz = htotal * static_cast<double>(vtotal) * 60 / 1e6;
  clock_mhz = std::min(clock_mhz, 250.0);
  char clock[32];
  snprintf(clock, sizeof clock, "%.2f", clock_mhz);
  // The order xrandr --newmode expects: name, clock in MHz, then visible size, sync start, sync
  // end and total for each axis. For 1920x1080 that is 1920 1936 1968 2080 and 1080 1083 1086
  // 1105.
  return {mode_name(output), clock,
          std::to_string(w), std::to_string(w + 16), std::to_string(w + 48), std::to_string(htotal),
          std::to_string(h), std::to_string(h + 3), std::to_string(h + 6), std::to_string(vtotal)};
}

std::string output_name(size_t index) { return "DUMMY" + std::to_string(index); }

// Polls every 20 ms. True also covers a waitpid error, where status keeps the caller's value.
// False means the child still runs and is not reaped, so the caller must kill it and wait.
bool wait_for_exit(pid_t pid, Clock::duration bound, int* status) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (Clock::now() >= deadline) return false;
    usleep(20 * 1000);
  }
}

std::string tail_of(const std::string& path, size_t bytes) {
  std::string text = read_file(path).value_or("");
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace

bool start_x_server(const std::vector<std::string>& command, const std::string& output_path,
                    pid_t* pid, std::string* display, std::string* why) {
  *pid = -1;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // -displayfd: the server picks a free display and writes its number once it
  // accepts connections, so parallel tests never race for a number.
  std::vector<std::string> arguments = {command[0], "-displayfd", std::to_string(ready[1])};
  // command must hold at least the program, as a path, because execv does not search PATH.
  arguments.insert(arguments.end(), command.begin() + 1, command.end());
  // These pointers borrow from arguments, which must stay unchanged until execv. Building them
  // before the fork spares the child any allocation.
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    *why = std::string("fork: ") + strerror(errno);
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    // A test that dies must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent, and the pid taken before the fork no longer matches.
    if (getppid() != parent) _exit(127);
    int null_in = open("/dev/null", O_RDONLY);
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_in >= 0) dup2(null_in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Cleared in the child alone, so the server inherits the write end while the read end still
    // closes at exec.
    fcntl(ready[1], F_SETFD, 0);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    // _exit skips the exit handlers and stdio buffers copied from the parent. It also closes the
    // pipe, which the parent sees as end of file.
    _exit(127);
  }
  // While the parent held its own write end, read() could not report end of file for a server that
  // died.
  close(ready[1]);
  *pid = child;

  std::string number;
  const auto deadline = Clock::now() + start_timeout;
  // The number may arrive in pieces, and the newline marks it complete: "42" and a newline become
  // display ":42".
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *why = command[0] + " did not become ready within " +
             std::to_string(start_timeout.count()) + " s";
      break;
    }
    pollfd poll_ready{ready[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides.
    if (poll(&poll_ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[16];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) {
      *why = command[0] + " exited before it was ready:\n" + tail_of(output_path, 2000);
      break;
    }
    number.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  // Reached without a newline after a timeout or an early exit. The child may still run, so it is
  // stopped and reaped, and *pid returns to -1.
  if (number.find('\n') == std::string::npos) {
    stop_x_server(pid);
    return false;
  }
  *display = ":" + number.substr(0, number.find('\n'));
  return true;
}

void stop_x_server(pid_t* pid) {
  // Makes a repeated stop do nothing, and keeps -1 away from kill(), which would take it as every
  // process it may signal.
  if (*pid <= 0) return;
  int status = 0;
  kill(*pid, SIGTERM);
  // The server gets stop_timeout to shut down by itself. After SIGKILL the blocking wait reaps it,
  // so no zombie remains.
  if (!wait_for_exit(*pid, stop_timeout, &status)) {
    kill(*pid, SIGKILL);
    waitpid(*pid, &status, 0);
  }
  *pid = -1;
}

std::string find_program(const char* program) { return find_in_path(program); }

bool xorg_dummy_installed() {
  return !find_in_path("Xorg").empty() && access(dummy_driver, R_OK) == 0;
}

XorgDummy::XorgDummy() = default;

XorgDummy::~XorgDummy() { stop(); }

std::string XorgDummy::log_path() const { return dir_ ? *dir_ / "Xorg.log" : ""; }

bool XorgDummy::fail(const std::string& why) {
  error_ = why;
  // Before start() has made a directory there is no log to quote.
  if (dir_) error_ += "\n--- end of " + log_path() + " ---\n" + tail_of(log_path(), 2000);
  return false;
}

bool XorgDummy::start(const std::vector<DummyOutput>& layout, const std::vector<DummyInput>& inputs) {
  stop();
  error_.clear();
  // A new server knows none of the earlier modes. Without this reset shape() would skip the
  // --newmode and --addmode calls it needs.
  modes_.clear();
  output_modes_.clear();
  outputs_used_ = 0;
  // Replacing the pointer deletes the previous run's directory, so the old server has to be
  // stopped first.
  dir_ = std::make_unique<TempDir>();

  // Grows to the outermost edges, disabled outputs included. 1920x1080 at 0,0 beside 1280x1024 at
  // 1920,0 gives 3200x1080.
  int virtual_width = 1024, virtual_height = 768;
  for (const DummyOutput& output : layout) {
    virtual_width = std::max(virtual_width, output.x + output.width);
    virtual_height = std::max(virtual_height, output.y + output.height);
  }
  std::string config = server_config(virtual_width, virtual_height);
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The driver listens on its socket for events a test might send; none here.
    config += "Section \"InputDevice\"\n    Identifier \"" + inputs[i].name +
              "\"\n    Driver \"inputtest\"\n    Option \"SocketPath\" \"" + (*dir_ / ("input" + std::to_string(i))) +
              "\"\n    Option \"DeviceType\" \"" + inputs[i].type +
              "\"\n    Option \"AutoServerLayout\" \"on\"\nEndSection\n";
  }
  // A directory of its own keeps the host's /etc/X11/xorg.conf.d out.
  if (!make_dirs(*dir_ / "xorg.conf.d") || !write_file(*dir_ / "xorg.conf", config) ||
      !write_file(*dir_ / "xorg.conf.d/00-server-flags.conf", server_flags))
    return fail("cannot write the server's configuration in " + dir_->path());

  const std::string xorg = find_in_path("Xorg");
  if (xorg.empty()) return fail("Xorg is not installed");
  // -sharevts: no virtual terminal of its own.
  const std::vector<std::string> command = {
      xorg, "-config", *dir_ / "xorg.conf", "-configdir", *dir_ / "xorg.conf.d",
      "-logfile", log_path(), "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"};
  std::string why;
  if (!start_x_server(command, *dir_ / "Xorg.out", &pid_, &display_, &why)) return fail(why);
  // If shaping fails the server keeps running until stop() or the destructor.
  return shape(layout);
}

bool XorgDummy::run_xrandr(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"xrandr", "-display", display_.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const std::string messages = *dir_ / "xrandr.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "xrandr", &actions, nullptr,
                             const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);

  std::string command;
  for (const char* argument : argv) {
    if (argument != nullptr) command += std::string(argument) + " ";
  }
  // posix_spawnp returns the error number itself, so strerror takes that and not errno.
  if (spawned != 0) return fail("cannot run " + command + ": " + strerror(spawned));
  int status = 0;
  if (!wait_for_exit(pid, std::chrono::seconds(20), &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return fail(command + "did not finish");
  }
  // Death by a signal counts as failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(command + "failed: " + read_file(messages).value_or(""));
  }
  return true;
}

bool XorgDummy::shape(const std::vector<DummyOutput>& layout) {
  if (!running()) return fail("no server to shape");
  if (layout.empty() || layout.size() > 16) return fail("the dummy driver has 1 to 16 outputs");

  // An output is connected once it has a mode of its own.
  for (size_t i = 0; i < layout.size(); ++i) {
    const std::string mode = mode_name(layout[i]);
    // True only for a name not seen since start(), so two 1920x1080 outputs lead to one --newmode
    // call.
    if (modes_.insert(mode).second) {
      std::vector<std::string> arguments = {"--newmode"};
      for (const std::string& field : modeline(layout[i])) arguments.push_back(field);
      if (!run_xrandr(arguments)) return false;
    }
    // The key pairs output and mode, as in "DUMMY1 kivo_1920x1080", because a mode must be added
    // to each output that uses it.
    if (output_modes_.insert(output_name(i) + " " + mode).second &&
        !run_xrandr({"--addmode", output_name(i), mode})) {
      return false;
    }
  }

  // One call for the whole layout: xrandr moves a layout that has nothing at
  // the origin, and switching outputs one by one would move it in between.
  std::vector<std::string> arguments;
  // Runs past the layout to outputs that earlier calls used: after three outputs, a layout of one
  // still switches DUMMY1 and DUMMY2 off.
  for (size_t i = 0; i < std::max(layout.size(), outputs_used_); ++i) {
    arguments.insert(arguments.end(), {"--output", output_name(i)});
    if (i >= layout.size() || !layout[i].enabled) {
      arguments.push_back("--off");
      continue;
    }
    arguments.insert(arguments.end(),
                     {"--mode", mode_name(layout[i]), "--pos",
                      std::to_string(layout[i].x) + "x" + std::to_string(layout[i].y)});
  }
  // Raised before xrandr runs, so outputs touched by a failed call are still covered by the next
  // one.
  outputs_used_ = std::max(layout.size(), outputs_used_);
  if (!run_xrandr(arguments)) return false;
  return layout_is(layout);
}

// Reads the layout back, so a test never runs on one it did not ask for.
bool XorgDummy::layout_is(const std::vector<DummyOutput>& layout) {
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) return fail("cannot open display " + display_);
  XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
  std::string mismatch;
  // Each output is reduced to text such as "1920x1080+0+0" or "off" and compared with text built
  // from the layout.
  for (size_t i = 0; resources != nullptr && i < layout.size(); ++i) {
    XRROutputInfo* output = nullptr;
    for (int o = 0; o < resources->noutput && output == nullptr; ++o) {
      XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[o]);
      // The match is kept for the checks below and freed at the end of the pass; the others are
      // freed at once.
      if (info != nullptr && info->name == output_name(i)) {
        output = info;
      } else if (info != nullptr) {
        XRRFreeOutputInfo(info);
      }
    }
    std::ostringstream seen;
    if (output == nullptr) {
      seen << "missing";
    } else if (output->connection != RR_Connected) {
      seen << "not connected";
    } else if (output->crtc == None) {
      seen << "off";
    } else if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
      seen << crtc->width << "x" << crtc->height << "+" << crtc->x << "+" << crtc->y;
      XRRFreeCrtcInfo(crtc);
    }
    std::ostringstream wanted;
    // A disabled output must be connected but have no CRTC; "not connected" does not match "off".
    if (layout[i].enabled) {
      wanted << layout[i].width << "x" << layout[i].height << "+" << layout[i].x << "+" << layout[i].y;
    } else {
      wanted << "off";
    }
    // If the CRTC cannot be read, seen stays empty and counts as a mismatch. All differences are
    // gathered before failing.
    if (seen.str() != wanted.str()) {
      mismatch += output_name(i) + " is " + seen.str() + ", not " + wanted.str() + "; ";
    }
    if (output != nullptr) XRRFreeOutputInfo(output);
  }
  if (resources == nullptr) mismatch = "no screen resources";
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XCloseDisplay(display);
  return mismatch.empty() || fail("layout on " + display_ + ": " + mismatch);
}

// Leaves dir_ in place, so the logs can be read until the next start() or destruction.
void XorgDummy::stop() {
  stop_x_server(&pid_);
  display_.clear();
}
