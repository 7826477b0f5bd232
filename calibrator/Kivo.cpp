// Kivo: full-screen touch calibration for the tavrix X input driver. The entry
// point builds the window on the touch monitor and runs the main loop.
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "commit.h"
#include "exit_status.h"
#include "layout.h"
#include "render_gdk.h"
#include "session.h"
#include "startup.h"
#include "stop_signals.h"
#include "touch.h"
#include "touch_window.h"

namespace {

constexpr guint kTickMilliseconds = 75;

constexpr gint event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                            GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                            GDK_LEAVE_NOTIFY_MASK;
static_assert(event_mask == 0x270E, "the drawing area takes exposes, pointer, keys and leave events");

int exit_status = kExitDone;
// Set once a cancel or the commit has begun: whatever else is already queued
// in the main loop (a stop signal, a second release) leaves the run alone.
bool run_ended = false;
bool calibration_stored = false;

void finish_calibration() {
  run_ended = true;
  calibration_stored = commit_calibration();
  const int stop = stop_signal_taken();
  exit_status = stop != 0 ? kExitSignalBase + stop : calibration_stored ? kExitDone : kExitNotStored;
  gtk_main_quit();
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) {
  if (run_ended) return TRUE;
  return take_release(finish_calibration) ? TRUE : FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer) { return TRUE; }

void cancel(int status) {
  if (run_ended) return;
  run_ended = true;
  remove_calib_flags();
  exit_status = status;
  gtk_main_quit();
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) cancel(kExitDone);
  return FALSE;  // the window's own key handling still sees every key
}

void on_destroy(GtkWidget*, gpointer) { cancel(kExitDone); }

// SIGTERM, SIGINT and SIGHUP are a cancel: the driver must not be left in
// calibration mode. In the main loop they arrive through a pipe, so the flags
// are removed between handlers, never in the middle of one.
gboolean on_stop_signal(gint, GIOCondition, gpointer) {
  cancel(kExitSignalBase + stop_signal_taken());
  return G_SOURCE_REMOVE;
}

// A broken X connection (the server gone, the window or the client killed)
// is a cancel too. Xlib ends the process once this returns, so it ends here.
int on_lost_display(Display*) {
  if (!calibration_stored) remove_calib_flags();
  fprintf(stderr, "[Kivo] lost the display: calibration cancelled\n");
  fflush(nullptr);
  _exit(kExitNotStored);
}

// What gtk_init itself says before it gives up on the display.
void say_no_display() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = getenv("DISPLAY");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "cannot open display: %s", name != nullptr ? name : "");
}

void connect(GtkWidget* widget, const char* signal, GCallback handler) {
  g_signal_connect_data(widget, signal, handler, nullptr, nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_streams_open();
  if (!take_command_line(argc, argv)) return kExitDone;
  end_on_stop_signals_at_startup();
  hold_stop_signals();
  const Handshake handshake = prepare_handshake_files();
  if (handshake == Handshake::kReady) calib_start_is_ours();
  release_stop_signals();  // one that came meanwhile ends the run now
  if (handshake != Handshake::kReady) return kExitNoHandshake;

  if (!gtk_init_check(&argc, &argv)) {
    say_no_display();
    remove_calib_flags();
    return kExitNotStored;
  }
  XSetIOErrorHandler(on_lost_display);  // in place of the toolkit's, which leaves CalibStart up
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  NameMissed missed;
  const TouchArea touch = touch_area(window, false, &missed, "[Kivo]");
  if (missed.missed) warn_of_missed_name("[Kivo]", "calibrating", missed, touch);
  session.screen_width = touch.width;
  session.screen_height = touch.height;
  session.window_x = touch.x;
  session.window_y = touch.y;
  cover_touch_area(window, touch);

  take_targets(layout_targets(session.point_count, session.screen_width, session.screen_height));

  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, session.screen_width, session.screen_height);
  // The back buffer already holds the picture and the drawing area covers the
  // whole window: toolkit buffers and background paints would only repeat a
  // full-window copy on every frame.
  gtk_widget_set_double_buffered(area, FALSE);
  gtk_widget_set_double_buffered(window, FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);

  connect(area, "expose_event", G_CALLBACK(on_expose));
  connect(area, "configure_event", G_CALLBACK(on_configure));
  connect(area, "button_release_event", G_CALLBACK(on_button_release));
  connect(area, "button_press_event", G_CALLBACK(on_button_press));
  connect(window, "destroy", G_CALLBACK(on_destroy));
  connect(window, "key_press_event", G_CALLBACK(on_key_press));

  // The timer holds the window alive, so a tick after its destruction finds it
  // unrealized and ends instead of touching freed memory.
  g_timeout_add(kTickMilliseconds, draw_target_tick, g_object_ref(window));
  gtk_widget_set_events(area, event_mask);
  gtk_widget_show_all(window);
  draw_target_tick(window);
  const int woken = note_stop_signals();
  if (woken >= 0) g_unix_fd_add(woken, G_IO_IN, on_stop_signal, nullptr);
  gtk_main();
  return exit_status;
}
