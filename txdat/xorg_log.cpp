// The X server's log scanned for the devices an input driver took, and the
// places an Xorg of a given display writes it.
#include "xorg_log.h"

#include <cctype>
#include <sstream>

namespace {

// The quoted name that starts at text[at]: '...' or "...", up to the last
// quote of the same kind on the line, so a name may hold the other kind.
bool quoted_name(const std::string& text, size_t at, std::string* name) {
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return false;
  const size_t end = text.rfind(text[at]);
  if (end == std::string::npos || end <= at) return false;
  *name = text.substr(at + 1, end - at - 1);
  return true;
}

// The quoted name right after `marker` on the line, if the line holds it.
bool name_after(const std::string& line, const std::string& marker, std::string* name) {
  const size_t at = line.find(marker);
  return at != std::string::npos && quoted_name(line, at + marker.size(), name);
}

}  // namespace

XorgLogScan scan_xorg_log(const std::string& text, const std::string& driver) {
  XorgLogScan scan;
  const std::string using_driver = "Using input driver '" + driver + "' for ";
  const std::string no_module = "No input driver matching `" + driver + "'";
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::string name;
    if (name_after(line, using_driver, &name)) {
      scan.bound.push_back({name, number});
    } else if (scan.log_file.empty() && name_after(line, "Log file: ", &name)) {
      // "(==) Log file: "/var/log/Xorg.0.log", Time: ...": where the server that wrote it logs.
      scan.log_file = name;
    } else if (line.find(no_module) != std::string::npos) {
      if (scan.no_module_line == 0) scan.no_module_line = number;
    } else if (line.find("PreInit returned ") != std::string::npos) {
      // "PreInit returned 2 for "Touch"": the device never came up.
      const size_t at = line.find(" for ", line.find("PreInit returned "));
      if (at == std::string::npos || !quoted_name(line, at + 5, &name)) continue;
      for (auto it = scan.bound.rbegin(); it != scan.bound.rend(); ++it) {
        if (it->device != name) continue;
        scan.failed.push_back({name, number});
        scan.bound.erase(std::next(it).base());
        break;
      }
    }
  }
  return scan;
}

std::vector<std::string> xorg_log_paths(int display_number, const std::string& home,
                                        const std::string& xdg_data_home) {
  const std::string file = "Xorg." + std::to_string(display_number) + ".log";
  std::vector<std::string> paths = {"/var/log/" + file};
  if (!xdg_data_home.empty() && xdg_data_home[0] == '/') {
    paths.push_back(xdg_data_home + "/xorg/" + file);
  } else if (!home.empty() && home[0] == '/') {
    paths.push_back(home + "/.local/share/xorg/" + file);
  }
  return paths;
}

int local_display_number(const std::string& display_name) {
  const size_t colon = display_name.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = display_name.substr(0, colon);
  if (!host.empty() && host != "unix") return -1;
  size_t end = colon + 1;
  while (end < display_name.size() && isdigit(static_cast<unsigned char>(display_name[end]))) ++end;
  if (end == colon + 1 || end - colon > 6) return -1;
  if (end < display_name.size() && display_name[end] != '.') return -1;
  return std::stoi(display_name.substr(colon + 1, end - colon - 1));
}
