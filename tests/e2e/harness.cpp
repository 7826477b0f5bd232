// End-to-end harness: private mounts, child processes, Xvfb and openbox,
// screen reads through Xlib, XFixes cursor images and xdotool input.
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno at the moment of the call, so it has to follow the failed call directly; a cleanup
// call such as rmdir in between could replace the reason.
std::string errno_text(const std::string& what) { return what + ": " + strerror(errno); }

// Windows vanish while the tests look at them; their BadWindow errors are expected.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Counts the zero bits below the lowest set bit of a channel mask: 0xff00 gives 8. A mask of 0 has
// no such bit and would loop forever, so it is answered with 0.
int channel_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Brings a raw pixel to 0xRRGGBB whatever the visual's channel widths. Each channel is shifted
// down and scaled by its own maximum: with a 5-bit mask, 31 becomes 255 and 16 becomes 16 * 255 /
// 31 = 131. An empty mask yields 0 instead of a division by zero.
uint32_t to_rgb(unsigned long value, const Visual* visual) {
  auto channel = [value](unsigned long mask) {
    unsigned long bits = (value & mask) >> channel_shift(mask);
    unsigned long max = mask >> channel_shift(mask);
    return max == 0 ? 0u : static_cast<uint32_t>(bits * 255 / max);
  };
  return (channel(visual->red_mask) << 16) | (channel(visual->green_mask) << 8) |
         channel(visual->blue_mask);
}

// Callers go by count, not by the size of the bytes: it stays 0 when the window is gone, the
// property is absent, or its type or format differs from what was asked. The length of 4096 is in
// 32-bit units, so at most 4096 items come back.
std::vector<unsigned char> property_bytes(Display* display, Window window, const char* name,
                                          Atom type, int* count) {
  *count = 0;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, atom, 0, 4096, False, type, &actual_type, &actual_format,
                         &items, &remaining, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::vector<unsigned char> bytes;
  if (actual_type == type && actual_format == 32) {
    // Xlib hands 32-bit items back as longs.
    bytes.assign(data, data + items * sizeof(long));
    *count = static_cast<int>(items);
  }
  XFree(data);
  return bytes;
}

// Takes the first item alone. The value is copied out with memcpy because the buffer is a plain
// byte vector, not an array of longs.
std::optional<long> cardinal_property(Display* display, Window window, const char* name) {
  int count = 0;
  auto bytes = property_bytes(display, window, name, XA_CARDINAL, &count);
  if (count < 1) return std::nullopt;
  long value = 0;
  memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Searches depth first and tests a window before its children, so the outermost match wins. A
// window that isn't viewable or has no matching _NET_WM_PID is still descended into, since a
// window manager's frame hides the client one or more levels down. Returns 0 when nothing matches.
Window find_viewable_with_pid(Display* display, Window window, pid_t pid) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    auto owner = cardinal_property(display, window, "_NET_WM_PID");
    if (owner && *owner == pid) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // A window destroyed since its parent listed it ends up here; ignore_x_error keeps the error
  // from ending the process, and the search goes on with its siblings.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    found = find_viewable_with_pid(display, children[i], pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

// ---- private /etc and /usr/sbin --------------------------------------------

std::unique_ptr<PrivateSystem> PrivateSystem::enter(std::string* why) {
  // The namespace belongs to the process, not to one PrivateSystem, so it is left once and later
  // calls only lay fresh overlays in it. The flag is set after both steps succeed, so a failed try
  // is repeated in full.
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0) {
      *why = errno_text("unshare(CLONE_NEWNS)");
      return nullptr;
    }
    // Without this the overlays would propagate back to the host's mounts.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = errno_text("making / rprivate");
      return nullptr;
    }
    unshared = true;
  }

  char layers[] = "/tmp/kivo-e2e.XXXXXX";
  if (mkdtemp(layers) == nullptr) {
    *why = errno_text("mkdtemp");
    return nullptr;
  }
  const std::string base = layers;
  // The upper and work directories of an overlay must be on one file system, and this tmpfs gives
  // them one that vanishes with its last user.
  if (mount("tmpfs", layers, "tmpfs", 0, "size=256m,mode=0700") != 0) {
    *why = errno_text("tmpfs for the overlay layers");
    rmdir(layers);
    return nullptr;
  }

  // Created before the mounts so that they have an owner: if the second overlay fails, the early
  // return below destroys this object, and its destructor unmounts the first.
  std::unique_ptr<PrivateSystem> system(new PrivateSystem);
  // /run holds root's run lock beside the ones in /etc/tavrix.
  const bool ok = system->overlay_directories(base, {"/etc", "/usr/sbin", "/run"}, why);
  // The overlays keep their layers alive; the host's /tmp keeps no trace.
  umount2(layers, MNT_DETACH);
  // Works only after the detach above, which uncovers the empty directory mkdtemp made; a mount
  // point in use can't be removed.
  rmdir(layers);
  if (!ok) return nullptr;

  system->scratch_ = kScratch;
  // From here on deletions land in the overlays' upper layers, so the host's own /etc/tavrix and
  // run lock stay as they are while the test starts without them.
  remove_tree("/etc/tavrix");
  unlink("/run/kivo.lock");
  remove_tree(system->scratch_);
  if (!make_dirs(system->scratch_, 0755)) {
    *why = "cannot create " + system->scratch_;
    return nullptr;
  }
  return system;
}

// Lays a writable overlay on each directory with that same directory as the lower layer, so its
// old contents show through and writes go to the upper one. A target is recorded once its mount
// succeeds, so after a failure mounts_ still names exactly what has to be undone.
bool PrivateSystem::overlay_directories(const std::string& layers, const std::vector<std::string>& targets,
                                        std::string* why) {
  for (const std::string& target : targets) {
    // Only the last path component names the layers: /usr/sbin gives sbin-upper and sbin-work. Two
    // targets of one call must therefore differ in it, or the second mkdir fails.
    const std::string name = std::filesystem::path(target).filename();
    const std::string upper = layers + "/" + name + "-upper", work = layers + "/" + name + "-work";
    const bool made = mkdir(upper.c_str(), 0755) == 0 && mkdir(work.c_str(), 0755) == 0;
    const std::string options = "lowerdir=" + target + ",upperdir=" + upper + ",workdir=" + work;
    if (!made || mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
      *why = errno_text("overlay over " + target);
      return false;
    }
    mounts_.push_back(target);
  }
  return true;
}

// Adds one more overlay later on, with a tmpfs of its own, because the one used by enter has
// already been detached from the tree and can't be reached by path.
bool PrivateSystem::overlay(const std::string& dir, std::string* why) {
  char layers[] = "/tmp/kivo-e2e.XXXXXX";
  if (mkdtemp(layers) == nullptr) {
    *why = errno_text("mkdtemp");
    return false;
  }
  const bool ok = mount("tmpfs", layers, "tmpfs", 0, "size=64m,mode=0700") == 0;
  if (!ok) *why = errno_text("tmpfs for the overlay layers");
  const bool laid = ok && overlay_directories(layers, {dir}, why);
  // Detached even when the overlay failed; without that the rmdir below would meet a busy mount
  // point. If the tmpfs itself never mounted there is nothing to detach.
  if (ok) umount2(layers, MNT_DETACH);
  rmdir(layers);
  return laid;
}

PrivateSystem::~PrivateSystem() {
  // Newest first, since a later mount may lie on top of or inside an earlier one. MNT_DETACH takes
  // a mount out of the tree even while a process still has files open in it.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

// The size is in bytes. Extra options are appended after a comma, so they are given without a
// leading one. With read_only the file system is mounted empty and stays so until it is remounted.
bool PrivateSystem::mount_tmpfs(const std::string& dir, size_t size, bool read_only, std::string* why,
                                const std::string& more_options) {
  if (!make_dirs(dir, 0755)) {
    *why = "cannot create " + dir;
    return false;
  }
  const std::string options =
      "size=" + std::to_string(size) + ",mode=0755" + (more_options.empty() ? "" : "," + more_options);
  if (mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) != 0) {
    *why = errno_text("tmpfs at " + dir);
    return false;
  }
  mounts_.push_back(dir);
  return true;
}

// Unlike mount_tmpfs this doesn't create the directory: it must exist, and its contents are
// covered, not deleted, until the unmount in the destructor.
bool PrivateSystem::hide_under_tmpfs(const std::string& dir, std::string* why) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
    *why = errno_text("tmpfs over " + dir);
    return false;
  }
  mounts_.push_back(dir);
  return true;
}

// ext4 keeps the nanoseconds of a time stamp in the extra part of an inode, and a 128-byte inode
// has no such part, so times here are whole seconds. The three tools run in order: a sparse 8 MiB
// image, a file system in it, then a loop mount.
bool PrivateSystem::mount_coarse_ext4(const std::string& dir, std::string* why) {
  const std::string image = scratch_ + "/coarse-ext4.img";
  if (!make_dirs(dir, 0755)) {
    *why = "cannot create " + dir;
    return false;
  }
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"truncate", "-s", "8M", image},
        std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-I", "128", image},
        std::vector<std::string>{"mount", "-o", "loop", image, dir}}) {
    // The mount done by this child stays after it exits, because the child shares the test's mount
    // namespace. The steps share one log stem, so the logs left behind are those of the last step
    // run.
    Child tool(step, {}, scratch_ + "/coarse-ext4");
    const Finished done = tool.finish(Millis(20000));
    if (!done.exited || done.status != 0) {
      *why = step[0] + " failed: " + done.err;
      return false;
    }
  }
  // Recorded before the chmod, so the mount is undone even if the chmod fails. The mode has to be
  // set after mounting: it belongs to the root of the new file system, not to the directory
  // underneath.
  mounts_.push_back(dir);
  return chmod(dir.c_str(), 0775) == 0;
}

// Both paths must already exist, as a bind mount creates neither. The target shows the source's
// content until the mount is taken down again.
bool PrivateSystem::bind_file(const std::string& source, const std::string& target, std::string* why) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = errno_text("bind mount of " + source + " over " + target);
    return false;
  }
  mounts_.push_back(target);
  return true;
}

// Changes a mount that is already at dir, so nothing is added to mounts_. It fails if dir isn't
// itself a mount point, or while a file on it is open for writing.
bool PrivateSystem::remount_read_only(const std::string& dir, std::string* why) {
  if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    *why = errno_text("read-only remount of " + dir);
    return false;
  }
  return true;
}

// ---- child processes -------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& log_stem, int pass_fd)
    : out_path_(log_stem + ".out"), err_path_(log_stem + ".err") {
  // The child's environment is this process's own with env laid over it. An empty value removes
  // the variable, so a child can be run without DISPLAY, for example, but not with it set to
  // nothing.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* eq = strchr(*entry, '=');
    if (eq != nullptr) merged[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
  // These hold pointers into the strings of env_text and argv_copy, so both vectors must stay
  // unchanged until the exec. All of it is built before the fork, which leaves the child little
  // more than system calls to make.
  std::vector<char*> envp, args;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& arg : argv_copy) args.push_back(arg.data());
  args.push_back(nullptr);

  // Writes out buffered output first, so that the child doesn't start with a copy of text still
  // waiting in this process.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 126 tells a failed setup from 127, which below means that the program could not
    // be executed.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {in, out, err}) {
      // If the test itself runs with a standard descriptor closed, open can return 0, 1 or 2;
      // closing that one would take away the stream just set up.
      if (fd > 2) close(fd);
    }
    if (pass_fd == 3) {
      fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (pass_fd >= 0) {
      // Done after the log descriptors are closed, as one of them may have been number 3 and its
      // close would hit this copy. The copy made by dup2 survives the exec even if pass_fd itself
      // is close-on-exec.
      dup2(pass_fd, 3);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Child::~Child() {
  // A failed fork leaves pid_ at -1, and kill(-1) would signal every process it may reach, hence
  // the check for a positive pid here and in the other methods.
  if (pid_ > 0 && !reap(false)) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

// Collects the exit status once and remembers it. After that waitpid is not called again, because
// the kernel may give the same pid to another process. Returns whether the child has ended; with
// block set it waits for that.
bool Child::reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    reaped_ = true;
    wait_status_ = status;
  }
  return reaped_;
}

bool Child::running() { return pid_ > 0 && !reap(false); }

// Waits for the child to end, or kills it at the timeout. A child killed here leaves exited and
// signal as Finished sets them by default, while one that died of a signal by itself has that
// signal reported.
Finished Child::finish(Millis timeout) {
  Finished result;
  if (pid_ > 0) {
    wait_until([this] { return reap(false); }, timeout);
    if (!reaped_) {
      kill(pid_, SIGKILL);
      reap(true);
    } else if (WIFEXITED(wait_status_)) {
      result.exited = true;
      result.status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
      result.signal = WTERMSIG(wait_status_);
    }
  }
  // Read after the child has been reaped, so its own output is complete. A log that can't be read
  // counts as empty.
  result.out = read_file(out_path_).value_or("");
  result.err = read_file(err_path_).value_or("");
  return result;
}

// Asks with SIGTERM first, so a server can clean up after itself, and kills only when the grace
// runs out. It always reaps, so the destructor then finds nothing left to do.
void Child::stop(Millis grace) {
  if (pid_ <= 0 || reap(false)) return;
  kill(pid_, SIGTERM);
  if (!wait_until([this] { return reap(false); }, grace)) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

// Blocks until the tool ends or is killed at the timeout. Its logs are truncated at each start, so
// a stem used again keeps only the last run.
Finished run_tool(const std::vector<std::string>& argv, const std::string& display,
                  const std::string& log_stem, Millis timeout) {
  Child tool(argv, {{"DISPLAY", display}}, log_stem);
  return tool.finish(timeout);
}

// Tests the condition before the deadline, so it is tried at least once even with a timeout of 0,
// and once more after the last sleep. The call can overrun the timeout by one interval plus the
// time ready itself takes.
bool wait_until(const std::function<bool()>& ready, Millis timeout, Millis interval) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

bool blocked_in_poll(pid_t pid, unsigned descriptors) {
  // /proc/PID/syscall: the call's number, then its arguments in hex.
  std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall").value_or(""));
  std::string number, fds, count;
  call >> number >> fds >> count;
  // For a process blocked in poll with two descriptors the third field reads 0x2, which base 16
  // parses as 2. A process that is running, or gone, gives no count, and the emptiness test keeps
  // stoul from throwing on it.
  return number == std::to_string(SYS_poll) && !count.empty() && std::stoul(count, nullptr, 16) >= descriptors;
}

// Finds a direct child of parent by its command name. Between fork and exec a child still bears
// its parent's name, so a match on the program's name means that the exec has happened. Returns -1
// at the timeout.
pid_t wait_forked_program(pid_t parent, const std::string& program, Millis timeout) {
  // The kernel keeps 15 bytes of a command name.
  const std::string name = program.substr(0, 15);
  pid_t found = -1;
  wait_until(
      [&] {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return false;
        while (const dirent* entry = readdir(proc)) {
          const std::string pid = entry->d_name;
          if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
          // "pid (comm) state ppid ...": the command name may hold spaces.
          const std::string stat = read_file("/proc/" + pid + "/stat").value_or("");
          // Takes the first opening and the last closing parenthesis, since the name may contain
          // some itself: "81 (a) b) S 70" gives the name "a) b" and leaves "S 70" for the state
          // and parent. A process that ended meanwhile reads as empty text and is skipped.
          const size_t open = stat.find('('), close = stat.rfind(')');
          if (open == std::string::npos || close == std::string::npos || close < open ||
              stat.substr(open + 1, close - open - 1) != name) {
            continue;
          }
          std::istringstream rest(stat.substr(close + 1));
          std::string state;
          long ppid = 0;
          rest >> state >> ppid;
          if (ppid == parent) {
            found = static_cast<pid_t>(std::stol(pid));
            break;
          }
        }
        closedir(proc);
        return found > 0;
      },
      timeout, Millis(5));
  return found;
}

// ---- X servers ---------------------------------------------------------------

std::unique_ptr<XServer> XServer::start(const std::string& scratch, std::string* why) {
  return start_screens(scratch, {"1024x768x24"}, 0, why);
}

std::unique_ptr<XServer> XServer::start_screens(const std::string& scratch,
                                                const std::vector<std::string>& screens,
                                                int screen, std::string* why) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe out of the server apart from descriptor 3, the copy Child makes
  // for it.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *why = errno_text("pipe");
    return nullptr;
  }
  std::unique_ptr<XServer> x(new XServer);
  // -displayfd lets the server pick a free display number itself, so suites
  // running side by side never race for one.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3"};
  for (size_t i = 0; i < screens.size(); ++i) {
    argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
  }
  argv.insert(argv.end(), {"-nolisten", "tcp", "-noreset"});
  x->server_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{},
                                       scratch + "/xvfb", pipe_fds[1]);
  // The server now holds the only write end, so its death shows as end of file in the loop below;
  // with this copy open the loop would run to its full 15 seconds.
  close(pipe_fds[1]);

  std::string number;
  const auto deadline = Clock::now() + Millis(15000);
  // The number may arrive in pieces, and only the newline says that it is complete: "1" could
  // still become "12". Polling in slices of 100 ms lets the deadline be checked between them.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[16];
    ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // the server ended before it named its display
    number.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    *why = "Xvfb named no display: " + x->server_->finish(Millis(0)).err;
    return nullptr;
  }
  x->name_ = ":" + number.substr(0, number.find('\n'));
  // With several screens the name carries the chosen one, such as ":5.1", so Xlib's default
  // screen, which the helpers below read, is that one.
  if (screens.size() > 1) x->name_ += "." + std::to_string(screen);
  if (!x->connect(why)) return nullptr;
  return x;
}

// Connects to a server that something else runs. server_ stays empty, so the destructor closes the
// connection and leaves the server alone.
std::unique_ptr<XServer> XServer::attach(const std::string& name, std::string* why) {
  std::unique_ptr<XServer> x(new XServer);
  x->name_ = name;
  if (!x->connect(why)) return nullptr;
  return x;
}

bool XServer::connect(std::string* why) {
  // Xlib keeps one error handler for the whole process, so this covers the other connections too.
  // Set first, so that it is in place before any window is looked at.
  XSetErrorHandler(ignore_x_error);
  wait_until(
      [this] {
        display_ = XOpenDisplay(name_.c_str());
        return display_ != nullptr;
      },
      Millis(5000), Millis(20));
  if (display_ == nullptr) {
    *why = "cannot open " + name_;
    return false;
  }
  return true;
}

Window XServer::root() const { return DefaultRootWindow(display_); }

pid_t XServer::server_pid() const { return server_ ? server_->pid() : -1; }

// The connection is closed before the server is killed, because Xlib ends the process when a
// connection breaks. Clearing display_ keeps the destructor from closing it a second time.
void XServer::kill_server() {
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
  if (server_ && server_->running()) {
    kill(server_->pid(), SIGKILL);
    server_->finish(Millis(5000));
  }
}

XServer::~XServer() {
  // Closed first: a connection whose server goes away ends the process.
  if (display_ != nullptr) XCloseDisplay(display_);
  if (server_) server_->stop();
}

std::unique_ptr<Child> start_openbox(const XServer& x, const std::string& scratch,
                                     std::string* why) {
  // A home of its own under the scratch directory keeps the configuration and cache of whoever
  // runs the tests from changing how openbox behaves.
  const std::string home = scratch + "/openbox-home";
  make_dirs(home + "/config");
  make_dirs(home + "/cache");
  auto wm = std::make_unique<Child>(
      std::vector<std::string>{"openbox", "--sm-disable"},
      std::map<std::string, std::string>{{"DISPLAY", x.name()},
                                         {"HOME", home},
                                         {"XDG_CONFIG_HOME", home + "/config"},
                                         {"XDG_CACHE_HOME", home + "/cache"}},
      scratch + "/openbox");
  Display* display = x.display();
  // Also stops waiting when openbox dies, so a failed start is reported at once and not after ten
  // seconds; the checks at the end tell the two apart.
  bool ready = wait_until(
      [&] { return !window_list_property(display, x.root(), "_NET_SUPPORTING_WM_CHECK").empty() || !wm->running(); },
      Millis(10000), Millis(20));
  Window probe = XCreateSimpleWindow(display, x.root(), 0, 0, 10, 10, 0, 0, 0);
  auto listed = [&] {
    const auto clients = window_list_property(display, x.root(), "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), probe) != clients.end();
  };
  bool managed = false;
  // A window mapped while openbox is still starting can go unmanaged, so it
  // counts as ready once it has managed a probe window of ours. Viewable is
  // not enough: openbox maps the frame before it lists the client, and a
  // probe destroyed in between is "not listed" while its frame still shows.
  for (int attempt = 0; ready && !managed && attempt < 50; ++attempt) {
    XMapWindow(display, probe);
    XFlush(display);
    managed = wait_until([&] { return is_viewable(display, probe) && listed(); }, Millis(200));
  }
  // Looked up while the probe still exists: once it is destroyed there is no parent chain left to
  // find the frame by.
  const Window frame = top_level_of(display, probe);
  XDestroyWindow(display, probe);
  XSync(display, False);
  // The probe's frame must be gone before a test takes its "before" picture.
  const bool probe_gone =
      wait_until([&] { return !listed() && !is_viewable(display, frame); }, Millis(5000), Millis(10));
  if (!ready || !managed || !probe_gone || !wm->running()) {
    *why = "openbox did not start: " + wm->finish(Millis(0)).err;
    return nullptr;
  }
  return wm;
}

// ---- the picture -------------------------------------------------------------

Image grab(Display* display, int x, int y, int width, int height) {
  Image image;
  const int screen_w = DisplayWidth(display, DefaultScreen(display));
  const int screen_h = DisplayHeight(display, DefaultScreen(display));
  // Clips the area to the screen, as XGetImage fails on a root area that reaches outside it. For x
  // = -5 and width = 10 the right edge is 5 and the left becomes 0, so 5 columns remain. x0 and y0
  // keep the screen position of the first pixel.
  const int x1 = std::min(x + width, screen_w), y1 = std::min(y + height, screen_h);
  image.x0 = std::max(0, x);
  image.y0 = std::max(0, y);
  image.width = std::max(0, x1 - image.x0);
  image.height = std::max(0, y1 - image.y0);
  if (image.width == 0 || image.height == 0) return image;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), image.x0, image.y0,
                           static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
                           AllPlanes, ZPixmap);
  if (shot == nullptr) {
    // Sets the size back to 0, so that it agrees with the empty rgb vector and no caller indexes
    // into it.
    image.width = image.height = 0;
    return image;
  }
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  image.rgb.resize(static_cast<size_t>(image.width) * image.height);
  for (int row = 0; row < image.height; ++row) {
    for (int col = 0; col < image.width; ++col) {
      image.rgb[static_cast<size_t>(row) * image.width + col] =
          to_rgb(XGetPixel(shot, col, row), visual);
    }
  }
  XDestroyImage(shot);
  return image;
}

Image grab_screen(Display* display) {
  return grab(display, 0, 0, DisplayWidth(display, DefaultScreen(display)),
              DisplayHeight(display, DefaultScreen(display)));
}

// Off the screen, or when the grab fails, the answer is 0xffffffff. No real pixel gives that,
// because to_rgb leaves the top byte 0.
uint32_t pixel(Display* display, int x, int y) {
  Image one = grab(display, x, y, 1, 1);
  return one.rgb.empty() ? 0xffffffffu : one.rgb[0];
}

bool write_ppm(const Image& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (uint32_t rgb : image.rgb) {
    // The cast keeps the low byte of each shifted value, so 0x123456 is written as 12, 34, 56 in
    // hex, the red, green, blue order a P6 file needs.
    const char bytes[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                           static_cast<char>(rgb)};
    out.write(bytes, 3);
  }
  return static_cast<bool>(out);
}

std::string save_screenshot(Display* display, const std::string& stem) {
  make_dirs(kArtifactDir);
  // Slashes and spaces become underscores, so the name of a parameterised test stays one file in
  // the directory. Returns an empty string if the picture can't be written.
  std::string name = stem;
  for (char& c : name) {
    if (c == '/' || c == ' ') c = '_';
  }
  const std::string path = std::string(kArtifactDir) + "/" + name + ".ppm";
  return write_ppm(grab_screen(display), path) ? path : std::string();
}

MarkView view_mark(Display* display, int x, int y) {
  // One grab, so both answers come from the same frame.
  const Image area = grab(display, x - 41, y - 41, 83, 83);
  auto colour = [&area](int px, int py) {
    // Points outside the screen count as white, so a mark near an edge is judged by what is
    // visible of it.
    return area.contains(px, py) ? area.at(px, py) : kWhite;
  };
  MarkView view;
  for (int dy = -2; dy <= 2 && !view.cross; ++dy) {
    for (int dx = -2; dx <= 2 && !view.cross; ++dx) {
      // Leaves out the four corners of the 5 by 5 square, which gives the same shape as the two
      // red rectangles in reference_mark. One red pixel is enough, so a mark a few pixels off the
      // point still counts as a cross.
      const bool on_cross = (std::abs(dy) <= 1) || (std::abs(dx) <= 1);
      if (on_cross && colour(x + dx, y + dy) == kRed) view.cross = true;
    }
  }
  // The outer end of a triangle at distance 20 is 40 px out: its top row (or
  // left column) is drawn only while the mark has full size. The bottom row
  // (or right column) too: a glide back to a target found off may arrive from
  // below (or from the right), its cross a few pixels short of the target and
  // its top end short of the row above.
  if (y >= 40) {
    view.full_size = colour(x, y - 40) == kBlue || colour(x, y + 40) == kBlue;
  } else {
    // For a target less than 40 px from the top, the upper triangle's end is off the screen: at y
    // = 30 it would be in row -10. The left and right triangles are checked instead.
    view.full_size = colour(x - 40, y) == kBlue || colour(x + 40, y) == kBlue;
  }
  return view;
}

// Looks at the part of the square that lies on the screen. An area with no pixels at all, whether
// off the screen or not readable, counts as white.
bool area_white(Display* display, int x, int y, int radius) {
  const Image area = grab(display, x - radius, y - radius, 2 * radius + 1, 2 * radius + 1);
  return std::all_of(area.rgb.begin(), area.rgb.end(), [](uint32_t c) { return c == kWhite; });
}

bool cursor_invisible(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return false;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return false;
  bool invisible = true;
  for (int i = 0; i < cursor->width * cursor->height; ++i) {
    // XFixes hands out ARGB pixels, so the top of the low 32 bits is the alpha. One pixel that
    // isn't fully transparent makes the cursor visible.
    if (((cursor->pixels[i] >> 24) & 0xff) != 0) invisible = false;
  }
  XFree(cursor);
  return invisible;
}

// ---- input -------------------------------------------------------------------

bool click(const std::string& display, int x, int y) {
  Finished done =
      run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
               display, std::string(kScratch) + "/xdotool");
  return done.exited && done.status == 0;
}

bool click_on_screen(const std::string& display, int screen, int x, int y) {
  Finished done = run_tool({"xdotool", "mousemove", "--screen", std::to_string(screen),
                            std::to_string(x), std::to_string(y), "click", "1"},
                           display, std::string(kScratch) + "/xdotool");
  return done.exited && done.status == 0;
}

bool press_key(const std::string& display, const std::string& key) {
  Finished done = run_tool({"xdotool", "key", key}, display, std::string(kScratch) + "/xdotool");
  return done.exited && done.status == 0;
}

bool write_driver_sample(long x, long y, long aux) {
  return write_file("/etc/tavrix/CalibData",
                    std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(aux) + "\n");
}

// ---- windows -----------------------------------------------------------------

Window find_client_window(Display* display, pid_t pid) {
  return find_viewable_with_pid(display, DefaultRootWindow(display), pid);
}

// The attributes give a position relative to the parent, which under a window manager is the
// frame. Translating the window's own (0, 0) to the root gives its place on the screen instead.
// The width and height leave out the border.
std::optional<Geometry> root_geometry(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  Geometry geometry;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x,
                             &geometry.y, &child)) {
    return std::nullopt;
  }
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  return geometry;
}

void send_delete_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever that client has selected. It is a request: the window stays until its program
  // acts on it.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void destroy_window(Display* display, Window window) {
  XDestroyWindow(display, window);
  XFlush(display);
}

// The colour goes in as a raw pixel value, so it is right where the visual lays its channels out
// as 0xRRGGBB, as usual at depth 24.
Window make_plain_window(Display* display, int x, int y, int width, int height, uint32_t rgb) {
  const int screen = DefaultScreen(display);
  Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, rgb);
  XStoreName(display, window, "kivo-e2e plain window");
  // A position of the user's own, which window managers place as asked.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  XMapWindow(display, window);
  XFlush(display);
  return window;
}

void raise_window(Display* display, Window window) {
  XRaiseWindow(display, window);
  XFlush(display);
}

// A mapped window's state is the window manager's to change, so the request goes to the root with
// the masks a window manager listens on. It returns before anything has changed; has_window_state
// shows when it has.
void ask_window_state(Display* display, Window window, const char* state) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
  event.xclient.data.l[3] = 1;  // asked by an application
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool has_window_state(Display* display, Window window, const char* state) {
  const Atom wanted = XInternAtom(display, state, False);
  const std::vector<Atom> states = atom_list_property(display, window, "_NET_WM_STATE");
  return std::find(states.begin(), states.end(), wanted) != states.end();
}

// Viewable means that the window and its ancestors are mapped; it may still be wholly covered by
// others.
bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Climbs parent by parent to the child of the root, which is the frame for a managed window and
// the window itself otherwise. The root has no parent, so asking for it gives 0, as does a window
// that vanishes on the way.
Window top_level_of(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != 0) {
    Window parent = 0, found_root = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &found_root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

Window top_level_at(Display* display, int x, int y) {
  const Window root = DefaultRootWindow(display);
  int ignored_x = 0, ignored_y = 0;
  Window child = 0;
  // Translating from the root to itself leaves the coordinates as they are; what is wanted is the
  // last argument, the mapped child of the root that holds the point, or 0 over the bare root.
  XTranslateCoordinates(display, root, root, x, y, &ignored_x, &ignored_y, &child);
  return child;
}

void watch_window_creation(Display* display) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Discards the events already queued, so the count starts from zero. It drops those of other
  // kinds as well, so call it before waiting for anything else on this connection.
  XSync(display, True);
}

int windows_created(Display* display) {
  // Makes the server answer first, so creations it has already handled are in the queue. The loop
  // empties the queue, so a second call counts only windows made since, and only direct children
  // of the root are reported.
  XSync(display, False);
  int created = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify) ++created;
  }
  return created;
}

namespace {

// A property of 32-bit items, which Xlib hands out as longs.
template <typename Item>
std::vector<Item> long_list_property(Display* display, Window window, const char* name, Atom type) {
  int count = 0;
  auto bytes = property_bytes(display, window, name, type, &count);
  std::vector<Item> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    long value = 0;
    // Steps by sizeof(long), not by 4: with 8-byte longs the third item starts at byte 16,
    // although the property itself holds 32-bit values.
    memcpy(&value, bytes.data() + i * sizeof(long), sizeof value);
    items[static_cast<size_t>(i)] = static_cast<Item>(value);
  }
  return items;
}

}  // namespace

std::vector<Window> window_list_property(Display* display, Window window, const char* name) {
  return long_list_property<Window>(display, window, name, XA_WINDOW);
}

std::vector<Atom> atom_list_property(Display* display, Window window, const char* name) {
  return long_list_property<Atom>(display, window, name, XA_ATOM);
}

// Draws the mark into an off-screen pixmap with the server's own routines and reads it back, so
// edges and arcs are rasterised as that server does it. d is the distance from the centre to each
// triangle's tip; the triangles end 20 px further out, so reach must be at least d + 20 to hold
// them whole.
Image reference_mark(Display* display, int reach, int d) {
  const int screen = DefaultScreen(display);
  const int side = 2 * reach + 1;
  const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(side),
                                      static_cast<unsigned>(side), static_cast<unsigned>(DefaultDepth(display, screen)));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  auto pen = [&](unsigned short red, unsigned short green, unsigned short blue) {
    XColor colour{};
    colour.red = red, colour.green = green, colour.blue = blue;
    XAllocColor(display, DefaultColormap(display, screen), &colour);
    XSetForeground(display, gc, colour.pixel);
  };
  pen(0xffff, 0xffff, 0xffff);
  // A new pixmap has undefined contents, so the white ground has to be laid before the rest.
  XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side));
  const short x = static_cast<short>(reach), y = static_cast<short>(reach), s = static_cast<short>(d);
  pen(0xffff, 0, 0);
  XFillRectangle(display, pixmap, gc, x - 2, y - 1, 5, 3);
  XFillRectangle(display, pixmap, gc, x - 1, y - 2, 3, 5);
  pen(0, 0, 0xffff);
  // Top, right, bottom and left, each with its tip towards the centre and a base 10 px wide. With
  // d = 20 the base of the top one lies 40 px out, which is the row view_mark looks at for full
  // size.
  XPoint triangles[4][3] = {
      {{x, short(y - s)}, {short(x + 5), short(y - 20 - s)}, {short(x - 5), short(y - 20 - s)}},
      {{short(x + s), y}, {short(x + 20 + s), short(y + 5)}, {short(x + 20 + s), short(y - 5)}},
      {{x, short(y + s)}, {short(x + 5), short(y + 20 + s)}, {short(x - 5), short(y + 20 + s)}},
      {{short(x - s), y}, {short(x - 20 - s), short(y + 5)}, {short(x - 20 - s), short(y - 5)}}};
  for (XPoint* corners : triangles) XFillPolygon(display, pixmap, gc, corners, 3, Complex, CoordModeOrigin);
  // Xlib counts angles in 64ths of a degree, so this is the full circle, in blue, through the four
  // tips.
  XDrawArc(display, pixmap, gc, x - s, y - s, static_cast<unsigned>(2 * s), static_cast<unsigned>(2 * s), 0,
           360 * 64);

  Image image;
  XImage* drawn = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side),
                            AllPlanes, ZPixmap);
  if (drawn != nullptr) {
    const Visual* visual = DefaultVisual(display, screen);
    image.width = image.height = side;
    image.rgb.resize(static_cast<size_t>(side) * side);
    for (int row = 0; row < side; ++row)
      for (int col = 0; col < side; ++col)
        image.rgb[static_cast<size_t>(row) * side + col] = to_rgb(XGetPixel(drawn, col, row), visual);
    XDestroyImage(drawn);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  return image;
}

// One flush after the loop sends the requests together; it doesn't wait for the server to carry
// them out.
void unmap_windows(Display* display, const std::vector<Window>& windows) {
  for (Window window : windows) XUnmapWindow(display, window);
  XFlush(display);
}

}  // namespace e2e
