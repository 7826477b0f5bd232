// The display's settings (XSETTINGS) that GTK may take from the invoker. The
// invoker owns the display, so any program of theirs can publish them; those
// that name a module or a theme would have GTK load the invoker's code, or an
// rc file that loads it, as root: Gtk/Modules (an absolute path is opened as
// given, when the display opens and whenever it changes), Net/ThemeName and
// Gtk/KeyThemeName (a name with "../" reaches any gtkrc, whose engine or
// gtk-modules lines load code). Kivo paints its whole window itself, so it
// needs none of them. Every GTK reader asks GDK through this one function;
// Kivo's definition takes the place of GDK's for them.
#include <dlfcn.h>
#include <gdk/gdk.h>

#include <cstring>

namespace {

const char* const kInvokersOnly[] = {"gtk-modules", "gtk-theme-name", "gtk-key-theme-name"};

using GetSetting = gboolean (*)(GdkScreen*, const gchar*, GValue*);

}  // namespace

extern "C" gboolean gdk_screen_get_setting(GdkScreen* screen, const gchar* name, GValue* value) {
  for (const char* refused : kInvokersOnly)
    if (name != nullptr && strcmp(name, refused) == 0) return FALSE;
  static const GetSetting gdks = reinterpret_cast<GetSetting>(dlsym(RTLD_NEXT, "gdk_screen_get_setting"));
  return gdks != nullptr && gdks(screen, name, value);
}
