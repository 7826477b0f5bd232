// Who started Kivo, and what such a person may choose for root.
#include "invoker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tavrix_files.h"

// Tells whether Kivo acts for another user and judges the settings path such a user names. The
// pkexec value is looked at before the sudo one, and an empty value still counts as another user.
// path_inside compares text alone, while refusal_of_settings_path follows the links on disk.
Invoker invoker_from(const char* pkexec_uid, const char* sudo_uid) {
  Invoker invoker;
  for (const char* uid : {pkexec_uid, sudo_uid}) {
    if (uid == nullptr || std::string(uid) == "0") continue;
    invoker.other_user = true;
    invoker.uid = uid;
    break;
  }
  return invoker;
}

Invoker this_invoker() { return invoker_from(getenv("PKEXEC_UID"), getenv("SUDO_UID")); }

bool path_inside(const std::string& path, const std::string& directory) {
  // The slash keeps siblings out: /a/bc/f does not lie inside /a/b.
  const std::string prefix = directory + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  bool named = false;
  for (const std::string& component : tavrix::path_components(path.substr(prefix.size()))) {
    if (component == "." || component == "..") return false;
    if (!component.empty()) named = true;
  }
  return named;
}

std::string refusal_of_settings_path(const std::string& path) {
  const std::string directory = tavrix::system_path(tavrix::kDirectory);
  const tavrix::LinkEnd end = tavrix::follow_trusted_links(path);
  if (!end.ok) {
    // errno means something only after access has failed, hence the order.
    const bool directory_missing = access(directory.c_str(), F_OK) != 0 && errno == ENOENT;
    return end.error == ENOENT && directory_missing ? "" : end.why;
  }
  const bool inside = tavrix::is_driver_directory(end.directory_fd);
  // The descriptor from a successful walk is closed here, once checked.
  close(end.directory_fd);
  return inside ? "" : "it leads to " + end.path + ", outside " + directory;
}
