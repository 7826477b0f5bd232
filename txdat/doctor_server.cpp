// txdat doctor: whether the X server runs the tavrix driver at all. Xwayland
// runs no X input driver; on Xorg the server's log names the devices it bound
// to tavrix, shown beside the input devices XInput lists.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "doctor_checks.h"
#include "tavrix_files.h"
#include "x_server.h"
#include "xorg_log.h"

namespace doctor {
namespace {

// A busy server's log holds a few hundred kilobytes; more is read no further.
constexpr size_t kLogBytes = 8u << 20;

struct LogFile {
  bool read = false;
  std::string path;
  std::string text;
  bool cut = false;  // longer than kLogBytes: only the beginning was read
  struct timespec modified {};
  std::string why;  // why it could not be read
};

// The log as any file someone else may have put there: the store's walk and
// opener (links followed only when root or this user owns them, a regular
// file only, a FIFO no hang), one name only, read to the bound.
LogFile read_log(const std::string& path) {
  LogFile log;
  log.path = path;
  const tavrix::RegularFile opened = tavrix::open_regular(path);
  if (!opened.opened()) {
    log.why = opened.why;
    return log;
  }
  const int fd = opened.fd;
  const struct stat& st = opened.st;
  if (st.st_nlink != 1) {
    log.why = "a second name of another file";
    close(fd);
    return log;
  }
  log.modified = st.st_mtim;
  // A chunk at a time, so that a short log takes no more memory than it needs.
  char chunk[1 << 16];
  while (log.text.size() < kLogBytes) {
    const size_t want = std::min(sizeof chunk, kLogBytes - log.text.size());
    int error = 0;
    const size_t n = tavrix::read_all(fd, chunk, want, &error);
    log.text.append(chunk, n);
    if (error != 0) {
      log.why = strerror(error);
      close(fd);
      return log;
    }
    if (n < want) break;  // the end of the file
  }
  log.cut = log.text.size() == kLogBytes && st.st_size > static_cast<off_t>(kLogBytes);
  close(fd);
  log.read = true;
  return log;
}

std::string home_directory() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const struct passwd* user = getpwuid(geteuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// Of the places this display's Xorg writes its log, the newest that reads;
// otherwise what went wrong at each, in `tried`.
LogFile find_log(int display_number, std::string* tried) {
  const char* xdg = getenv("XDG_DATA_HOME");
  LogFile best;
  for (const std::string& path :
       xorg_log_paths(display_number, home_directory(), xdg != nullptr ? xdg : "")) {
    LogFile log = read_log(path);
    if (!log.read) {
      *tried += (tried->empty() ? "" : "; ") + shown(path) + ": " + shown(log.why);
    } else if (!best.read || newer(log.modified, best.modified)) {
      best = std::move(log);
    }
  }
  return best;
}

std::string quoted(const std::string& name) { return "\"" + shown(name) + "\""; }

// When the X server at the other end of the connection started, in seconds
// since the epoch: its process, told by the socket itself, and the kernel's
// boot time (whole seconds). False when the server's process is not seen
// from here (another host, another PID namespace).
bool server_started(Display* display, double* started) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return false;
  std::ifstream stat_file("/proc/" + std::to_string(peer.pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');  // the command name may hold blanks
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  // Field 3, the state, comes first; the start time is field 22.
  for (int k = 3; k < 22 && fields >> field; ++k) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return false;
  std::ifstream kernel("/proc/stat");
  long long boot = -1;
  for (std::string line; boot < 0 && std::getline(kernel, line);) {
    if (line.rfind("btime ", 0) == 0) boot = atoll(line.c_str() + 6);
  }
  const long per_second = sysconf(_SC_CLK_TCK);
  if (boot <= 0 || per_second <= 0) return false;
  *started = static_cast<double>(boot) + static_cast<double>(ticks) / per_second;
  return true;
}

std::string local_time(time_t t) {
  struct tm parts {};
  char text[32] = "";
  if (localtime_r(&t, &parts) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Why the log read is not the running server's own, "" when it is: a server
// writes its log as it starts, so one last written before is another's, and
// one that names another file as its own was written for another server.
std::string not_this_servers(const LogFile& log, const XorgLogScan& scan, Display* display) {
  if (!scan.log_file.empty() && scan.log_file != log.path) {
    return "names " + shown(scan.log_file) + " as its own file: another X server wrote it";
  }
  double started = 0;
  if (!server_started(display, &started)) {
    return "cannot be told from another X server's: when the running one started is not known here";
  }
  // The boot time has whole seconds only.
  if (static_cast<double>(log.modified.tv_sec) < started - 2) {
    return "was last written " + local_time(log.modified.tv_sec) + ", before the running X server started (" +
           local_time(static_cast<time_t>(started)) + "): another X server wrote it";
  }
  return "";
}

// XInput's devices, the virtual core ones (the masters and their XTEST
// stand-ins, on every server) left out, and how many of them report x and y
// as a touch screen does: absolute, not as a mouse's moves.
bool list_input_devices(Display* display, std::vector<std::string>* names, int* absolute) {
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return false;
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(display, &count);
  for (int i = 0; devices != nullptr && i < count; ++i) {
    const std::string name = devices[i].name != nullptr ? devices[i].name : "";
    if (name.rfind("Virtual core ", 0) == 0) continue;
    names->push_back(name);
    const char* info = reinterpret_cast<const char*>(devices[i].inputclassinfo);
    for (int c = 0; info != nullptr && c < devices[i].num_classes; ++c) {
      const XAnyClassInfo* any = reinterpret_cast<const XAnyClassInfo*>(info);
      const XValuatorInfo* axes = reinterpret_cast<const XValuatorInfo*>(any);
      if (any->c_class == ValuatorClass && axes->num_axes >= 2 && axes->mode == Absolute) {
        ++*absolute;
        break;
      }
      info += any->length;
    }
  }
  if (devices != nullptr) XFreeDeviceList(devices);
  return true;
}

}  // namespace

void look_at_x_server(Findings& f, DisplayFacts& d) {
  if (d.display == nullptr) return;
  ServerFacts& s = d.server;
  s.looked = true;
  s.xwayland = xwayland_sign(d.display);
  if (!s.xwayland.empty()) {
    f.add(Level::kProblem, "X server",
          "the X server is Xwayland (" + shown(s.xwayland) +
              "): X input drivers such as tavrix do not run under it, so nothing reads the "
              "calibration Kivo stores; the touch screen's calibration is the compositor's job");
    return;
  }

  const int number = local_display_number(d.name);
  std::string tried;
  LogFile log;
  if (number < 0) {
    f.add(Level::kNote, "tavrix driver",
          "the display " + shown(d.name) +
              " is on another host, whose X server log is not on this machine, so whether it "
              "runs the tavrix driver is unknown");
  } else if (!(log = find_log(number, &tried)).read) {
    f.add(Level::kNote, "tavrix driver",
          "no log of the X server can be read (" + tried +
              "), so whether it runs the tavrix driver is unknown; a server other than Xorg "
              "writes none, and Xorg started with -logfile writes it elsewhere");
  } else {
    const std::string path = shown(log.path);
    const XorgLogScan scan = scan_xorg_log(log.text, "tavrix");
    const std::string other = not_this_servers(log, scan, d.display);
    if (!other.empty()) {
      f.add(Level::kNote, "tavrix driver",
            "the X server's log " + path + " " + other +
                ", so whether the running server uses the tavrix driver is unknown");
    } else {
      s.log_path = log.path;
      s.tavrix = scan.bound;
    }
    const std::string where = log.cut ? format(" (its first %zu MiB)", kLogBytes >> 20) : "";
    for (const LogDevice& device : s.tavrix) {
      f.add(Level::kOk, "tavrix driver",
            format("%s line %d: the X server uses the tavrix driver for ", path.c_str(),
                   device.line) +
                quoted(device.device));
    }
    if (other.empty() && scan.bound.empty()) {
      std::string text =
          "no input device uses the tavrix driver: check the InputClass or InputDevice section "
          "(the X server's log " + path + where + " names none";
      if (scan.no_module_line > 0) {
        text += format("; line %d says the server has no tavrix module: install the driver",
                       scan.no_module_line);
      }
      for (const LogDevice& device : scan.failed) {
        text += format("; line %d: the driver failed to set up ", device.line) +
                quoted(device.device);
      }
      f.add(Level::kProblem, "tavrix driver", text + ")");
    }
  }

  s.xinput = list_input_devices(d.display, &s.input_devices, &s.absolute);
  if (!s.xinput) {
    f.add(Level::kNote, "input devices", "the X server has no XInput extension to list them");
    return;
  }
  std::string names, missing;
  for (const std::string& name : s.input_devices) {
    names += (names.empty() ? "" : ", ") + quoted(name);
  }
  for (const LogDevice& device : s.tavrix) {
    if (std::find(s.input_devices.begin(), s.input_devices.end(), device.device) ==
        s.input_devices.end()) {
      missing += (missing.empty() ? "" : ", ") + quoted(device.device);
    }
  }
  const std::string list = names.empty() ? "XInput lists no device beside the virtual core ones"
                                         : "XInput lists " + names;
  if (s.absolute == 0) {
    f.add(Level::kProblem, "input devices",
          list + (names.empty() ? "" : ", none with the absolute x and y of a touch screen") +
              ", so the touch screen is not among them: check that its controller is connected "
              "and that an InputClass or InputDevice section gives it to the tavrix driver");
  } else if (missing.empty()) {
    f.add(Level::kOk, "input devices", list);
  } else {
    f.add(Level::kNote, "input devices",
          list + "; not " + missing +
              ", which the log binds to the tavrix driver: the device has gone, or failed, since");
  }
}

}  // namespace doctor
