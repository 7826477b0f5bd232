// The X error handler. GDK's own handler ends the process on any error that
// no gdk_error_trap_push() holds (the traps put that handler back in place for
// their span, so the errors seen here are untrapped ones). A window that
// another client destroys makes the next drawing on it fail before Kivo reads
// the DestroyNotify: that is a closed window, not a fault.
#include "x_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "ending.h"

namespace {

XErrorHandler toolkit_handler = nullptr;
GtkWidget* watched = nullptr;
XErrorEnds ends = {};
bool check_queued = false;
XErrorEvent first_error = {};  // reported as refused should the window be there

// What a request on a destroyed window, or on a buffer or pen that could not
// be made on it, is refused with.
bool dead_window_explains(const XErrorEvent& error) {
  switch (error.error_code) {
    case BadWindow:
    case BadDrawable:
    case BadPixmap:
    case BadGC:
    case BadMatch:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void end_refused(Display* display, XErrorEvent* error) {
  const int status = ends.refused();
  if (toolkit_handler != nullptr) toolkit_handler(display, error);  // its report; it exits
  exit_now(status);
}

bool window_gone() {
  GdkWindow* window = gtk_widget_get_window(watched);
  if (window == nullptr || gdk_window_is_destroyed(window)) return true;
  XWindowAttributes attributes;
  gdk_error_trap_push();
  const Status known = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
  gdk_flush();
  return gdk_error_trap_pop() != 0 || known == 0;
}

// Outside the handler, where a request may be made: is the window gone?
gboolean check_window(gpointer) {
  check_queued = false;
  if (window_gone()) {
    ends.window_gone();
  } else {
    end_refused(first_error.display, &first_error);
  }
  return FALSE;
}

// A handler may make no request, so the window is checked from the main loop,
// before the next tick draws again.
int on_x_error(Display* display, XErrorEvent* error) {
  if (!dead_window_explains(*error)) end_refused(display, error);
  if (!check_queued) {
    check_queued = true;
    first_error = *error;
    g_idle_add_full(G_PRIORITY_HIGH, check_window, nullptr, nullptr);
  }
  return 0;
}

}  // namespace

void watch_x_errors(GtkWidget* window, XErrorEnds how) {
  watched = GTK_WIDGET(g_object_ref(window));  // checked until the process ends
  ends = how;
  toolkit_handler = XSetErrorHandler(on_x_error);
}
