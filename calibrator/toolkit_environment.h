// What of the environment the toolkit may see when Kivo runs as root: nothing
// that makes it load a module or read an rc file of the invoker's.
#pragma once

// The variables through which GTK, GDK, gdk-pixbuf and GIO find code or rc
// files to load: none of them may pass to a toolkit running as root.
extern const char* const kToolkitLoadVariables[];

// As root: removes kToolkitLoadVariables and makes HOME root's own, since
// the toolkit reads ~/.gtkrc-2.0 and ~/.themes. A display reached through
// the old home's .Xauthority (no XAUTHORITY set) is still reached through
// it. Does nothing for any other user.
void keep_toolkit_environment_to_root();
