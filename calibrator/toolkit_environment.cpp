// The toolkit's environment as root. sudo with SETENV or env_keep, or a
// wrapper of a polkit rule, can pass on what pkexec would strip.
#include "toolkit_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The loop below stops at the nullptr, so a new name must go before it.
const char* const kToolkitLoadVariables[] = {"GTK_MODULES",       "GTK2_MODULES",           "GTK_PATH",
                                             "GTK2_RC_FILES",     "GTK_DATA_PREFIX",        "GTK_EXE_PREFIX",
                                             "GTK_IM_MODULE",     "GTK_IM_MODULE_FILE",     "GTK_DEBUG",
                                             "GDK_DEBUG",         "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
                                             "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",         nullptr};

void keep_toolkit_environment_to_root() {
  if (geteuid() != 0) return;
  for (const char* const* name = kToolkitLoadVariables; *name != nullptr; ++name) unsetenv(*name);
  const passwd* root = getpwuid(0);
  const std::string root_home = root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root";
  const char* home = getenv("HOME");
  // An unset HOME does not return here: it skips the XAUTHORITY step and is set to root's home at
  // the end.
  if (home != nullptr && root_home == home) return;
  // Comes before HOME is replaced, while home still names the old directory: /home/u gives
  // XAUTHORITY the value /home/u/.Xauthority. An XAUTHORITY that is already set is kept, even an
  // empty one.
  if (home != nullptr && *home != '\0' && getenv("XAUTHORITY") == nullptr)
    setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
  setenv("HOME", root_home.c_str(), 1);
}
