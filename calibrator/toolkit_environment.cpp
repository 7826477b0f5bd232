// Root's environment from an allow-list. sudo with SETENV or env_keep, or a
// wrapper of a polkit rule, can pass on what pkexec would strip.
#include "toolkit_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace {

// The programs Kivo's libraries may start as root come from root's own directories.
constexpr char kRootPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

bool named(const std::string& variable, const char* name) {
  const std::string prefix = std::string(name) + "=";
  return variable.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::string> copy_of_environment() {
  std::vector<std::string> copy;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) copy.emplace_back(*entry);
  return copy;
}

bool kept_for_root(const std::string& variable) {
  for (const char* name : {"DISPLAY", "XAUTHORITY", "TERM"}) {
    if (named(variable, name)) return true;
  }
  const bool locale = named(variable, "LANG") || named(variable, "LANGUAGE") ||
                      (variable.compare(0, 3, "LC_") == 0 && variable.find('=') != std::string::npos);
  return locale && variable.find('/') == std::string::npos;
}

void keep_root_environment() {
  if (geteuid() != 0) return;
  std::vector<std::string> kept;
  for (const std::string& variable : copy_of_environment()) {
    if (kept_for_root(variable)) kept.push_back(variable);
  }
  const passwd* root = getpwuid(0);
  const std::string root_home = root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root";
  const char* home = getenv("HOME");
  const bool xauthority = getenv("XAUTHORITY") != nullptr;
  if (home != nullptr && *home != '\0' && root_home != home && !xauthority) {
    kept.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
  }
  clearenv();
  for (const std::string& variable : kept) {
    const size_t equals = variable.find('=');
    setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
  setenv("PATH", kRootPath, 1);
  setenv("HOME", root_home.c_str(), 1);
}
