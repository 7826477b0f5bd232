// End-to-end harness: a private view of /etc and /usr/sbin, private X servers,
// an optional window manager, the shipped program as a child, pixels, clicks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"  // the file helpers every suite shares

// Xlib's own types, declared as Xlib does, so its macros stay out of the tests.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long Atom;

namespace e2e {

using Millis = std::chrono::milliseconds;

inline constexpr char kKivo[] = KIVO_PROGRAM;
inline constexpr char kArtifactDir[] = E2E_ARTIFACT_DIR;

// Inside the private /etc: logs, fixtures, the servers' configuration.
inline constexpr char kScratch[] = "/etc/kivo-e2e";

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

// Colours as 0xRRGGBB; a 24-bit Xvfb gives them exactly.
inline constexpr uint32_t kWhite = 0xffffff;
inline constexpr uint32_t kRed = 0xff0000;
inline constexpr uint32_t kBlue = 0x0000ff;
inline constexpr uint32_t kBlack = 0x000000;

// ---- private /etc and /usr/sbin --------------------------------------------

// The test process's own mount namespace, with throw-away overlays over /etc,
// /usr/sbin and /run, so the program runs with its real paths and the host's files
// are never written. Children inherit it; it goes with the process.
class PrivateSystem {
 public:
  // Empty with a reason in `why` when the namespace or the overlays fail.
  static std::unique_ptr<PrivateSystem> enter(std::string* why);
  ~PrivateSystem();
  PrivateSystem(const PrivateSystem&) = delete;
  PrivateSystem& operator=(const PrivateSystem&) = delete;

  // kScratch, made afresh.
  const std::string& scratch() const { return scratch_; }
  // Mounts a tmpfs of `size` bytes (rounded up to pages) at a new directory;
  // read-only when asked, with tmpfs's `options` added ("nr_inodes=24").
  // Undone with the overlays.
  bool mount_tmpfs(const std::string& dir, size_t size, bool read_only, std::string* why,
                   const std::string& options = "");
  // Hides an existing directory of the host (/var/log, say) under an empty
  // tmpfs, so the program finds there only what the test puts in. Undone
  // with the overlays; the host's directory is not touched.
  bool hide_under_tmpfs(const std::string& dir, std::string* why);
  // Mounts a small loop-mounted ext4 with 128-byte inodes at a new
  // directory: its timestamps have whole seconds only. Undone with the overlays.
  bool mount_coarse_ext4(const std::string& dir, std::string* why);
  // Bind-mounts the file `source` over the file `target`, as a kiosk image
  // brings a settings file from its persistent partition. Undone with the overlays.
  bool bind_file(const std::string& source, const std::string& target, std::string* why);
  // Makes a tmpfs mounted above read-only, keeping what was written into it.
  bool remount_read_only(const std::string& dir, std::string* why);
  // A throw-away overlay over another directory of the host (/usr/bin, say),
  // so the test can put programs at their real paths. Undone with the others.
  bool overlay(const std::string& dir, std::string* why);

 private:
  PrivateSystem() = default;
  // Overlays over each target, their layers in `layers`.
  bool overlay_directories(const std::string& layers, const std::vector<std::string>& targets, std::string* why);
  std::string scratch_;
  std::vector<std::string> mounts_;  // innermost last
};

// ---- child processes -------------------------------------------------------

struct Finished {
  bool exited = false;  // false: still running at the deadline, or killed by a signal
  int status = -1;      // exit status when exited
  int signal = 0;
  std::string out, err;
};

// A child with stdout and stderr in files, ended (SIGKILL) when dropped.
class Child {
 public:
  // `env` entries replace or add variables; an empty value removes one.
  // `pass_fd`, when given, becomes the child's descriptor 3.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& log_stem, int pass_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit with a bound; kills the child when it is still running.
  Finished finish(Millis timeout);
  // SIGTERM, then SIGKILL when it does not end within `grace`.
  void stop(Millis grace = Millis(2000));

 private:
  bool reap(bool block);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  std::string out_path_, err_path_;
};

// Runs a short helper (xdotool and the like) to its end.
Finished run_tool(const std::vector<std::string>& argv, const std::string& display,
                  const std::string& log_stem, Millis timeout = Millis(10000));

// Polls `ready` every `interval` until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, Millis timeout, Millis interval = Millis(10));

// The process that `parent` forked and that runs `program` (the name /proc
// shows for it), or -1 when none does within the bound. The first child of a
// wrapper is not always the program: strace forks short-lived children of its
// own to probe ptrace before it starts the program.
pid_t wait_forked_program(pid_t parent, const std::string& program, Millis timeout = Millis(5000));

// Whether `pid` is blocked in poll(2) over at least `descriptors` files: one
// for Xlib waiting on the server, three or more for a GTK main loop (its
// wake-up, the X connection, the stop-signal pipe). A wait on an event, not
// on a time.
bool blocked_in_poll(pid_t pid, unsigned descriptors);

// ---- X servers ---------------------------------------------------------------

// An Xvfb of 1024x768x24 on a display number it picks itself, and one
// connection of the test's own to it.
class XServer {
 public:
  static std::unique_ptr<XServer> start(const std::string& scratch, std::string* why);
  // An Xvfb with one X screen per entry of `screens` ("WxHxD"). With several,
  // name() and the test's connection address the X screen `screen` (":N.S").
  static std::unique_ptr<XServer> start_screens(const std::string& scratch,
                                                const std::vector<std::string>& screens,
                                                int screen, std::string* why);
  // A connection of the test's own to a server that someone else runs and stops.
  static std::unique_ptr<XServer> attach(const std::string& name, std::string* why);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }  // ":N", or ":N.S"
  Display* display() const { return display_; }
  Window root() const;
  // The server's process, for stopping it (SIGSTOP) as a hung server.
  pid_t server_pid() const;
  // Closes the test's connection, then kills the server at once (SIGKILL), as
  // a crash would. Only the destructor may follow.
  void kill_server();

 private:
  XServer() = default;
  // Opens the test's connection to name_, within a bound.
  bool connect(std::string* why);
  std::unique_ptr<Child> server_;
  std::string name_;
  Display* display_ = nullptr;
};

// openbox with a configuration directory of its own; ready once it has
// announced itself on the root window.
std::unique_ptr<Child> start_openbox(const XServer& x, const std::string& scratch,
                                     std::string* why);

// ---- the picture -------------------------------------------------------------

struct Image {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row-major
  bool contains(int x, int y) const {
    return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height;
  }
  uint32_t at(int x, int y) const { return rgb[(y - y0) * width + (x - x0)]; }
};

// What the root window shows in the rectangle, clipped to the screen.
Image grab(Display* display, int x, int y, int width, int height);
Image grab_screen(Display* display);
uint32_t pixel(Display* display, int x, int y);
bool write_ppm(const Image& image, const std::string& path);
// A PPM of the whole screen into the artifact directory; returns its path.
std::string save_screenshot(Display* display, const std::string& stem);

// The calibration mark in one frame around a target: the red centre cross,
// and whether the mark has its full size (the glide and the first pulse
// frame) or has begun to close in (pulsing).
struct MarkView {
  bool cross = false;
  bool full_size = false;
};
MarkView view_mark(Display* display, int x, int y);
// Whether every pixel within `radius` (Chebyshev) of (x, y) is white.
bool area_white(Display* display, int x, int y, int radius);

// Whether the pointer's current image shows no pixel at all.
bool cursor_invisible(Display* display);

// ---- input -------------------------------------------------------------------

// A real XTEST click through xdotool at screen position (x, y).
bool click(const std::string& display, int x, int y);
// The same on X screen `screen`: xdotool moves to screen 0 unless told.
bool click_on_screen(const std::string& display, int screen, int x, int y);
bool press_key(const std::string& display, const std::string& key);

// The driver's part of a touch: the raw sample in /etc/tavrix/CalibData,
// written before the button release reaches the window.
bool write_driver_sample(long x, long y, long aux);

// ---- windows -----------------------------------------------------------------

// The mapped top-level client window of a process (found by _NET_WM_PID), or 0.
Window find_client_window(Display* display, pid_t pid);
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> root_geometry(Display* display, Window window);
// Asks the client to close through WM_DELETE_WINDOW, as a window manager would.
void send_delete_window(Display* display, Window window);
void destroy_window(Display* display, Window window);
std::vector<Window> window_list_property(Display* display, Window window, const char* name);
std::vector<Atom> atom_list_property(Display* display, Window window, const char* name);

// A plain client window filled with one colour, mapped.
Window make_plain_window(Display* display, int x, int y, int width, int height, uint32_t rgb);
void raise_window(Display* display, Window window);
// Asks the window manager, the EWMH way, to add a state such as
// "_NET_WM_STATE_ABOVE"; has_window_state tells once it has.
void ask_window_state(Display* display, Window window, const char* state);
bool has_window_state(Display* display, Window window, const char* state);
bool is_viewable(Display* display, Window window);
// The frame or window, a child of the root, that holds `window`.
Window top_level_of(Display* display, Window window);
// The topmost mapped child of the root at a screen position, or 0.
Window top_level_at(Display* display, int x, int y);

// Counts the windows created on the screen from watch_window_creation on.
void watch_window_creation(Display* display);
int windows_created(Display* display);

// ---- reference pictures -------------------------------------------------------

// The calibration mark at distance `d` on white, as the X server itself draws
// it from the mark's geometry: the red cross, then the four blue triangles and
// the blue ring. The centre is at (reach, reach) of a square of 2 * reach + 1.
Image reference_mark(Display* display, int reach, int d);

// Unmaps the windows in one go, so the server exposes what they covered together.
void unmap_windows(Display* display, const std::vector<Window>& windows);

}  // namespace e2e
