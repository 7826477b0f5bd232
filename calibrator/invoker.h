// Whom Kivo runs for: root itself, or another user through pkexec or sudo,
// who may then choose the point count and Kivo's own options, and a settings
// file only inside the driver directory.
#pragma once

#include <string>

struct Invoker {
  bool other_user = false;
  std::string uid;  // as pkexec or sudo gave it, when another user
};

// From the values of PKEXEC_UID and SUDO_UID (null when unset): any value
// but "0" names another user. Whoever could set them falsely gains nothing,
// since they only narrow what Kivo does.
Invoker invoker_from(const char* pkexec_uid, const char* sudo_uid);

// The invoker of this process, from its environment.
Invoker this_invoker();

// Whether `path` names a file below `directory`: it begins with the directory
// and a slash, and no component after it is "." or "..".
bool path_inside(const std::string& path, const std::string& directory);

// Why the settings path may not be used for another user, judged before
// anything is touched ("" when it may, or when that waits for the commit):
// walked as the store walks it, it must end in `directory` itself, by device
// and inode, so that no link of root's leads the write elsewhere; a walk that
// fails (a trailing slash, a link of someone else's) is refused now, unless
// it is the driver directory itself that is still to be made.
std::string refusal_of_settings_path(const std::string& path);
