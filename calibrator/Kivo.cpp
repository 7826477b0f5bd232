// Kivo: full-screen touch calibration for the tavrix X input driver. The entry
// point builds the window on the touch monitor and runs the main loop.
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>

#include "commit.h"
#include "layout.h"
#include "render_gdk.h"
#include "session.h"
#include "startup.h"
#include "touch.h"
#include "touch_window.h"

namespace {

constexpr guint kTickMilliseconds = 75;

constexpr gint event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                            GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                            GDK_LEAVE_NOTIFY_MASK;
static_assert(event_mask == 0x270E, "the drawing area takes exposes, pointer, keys and leave events");

int exit_status = 0;

void finish_calibration() {
  if (!commit_calibration()) exit_status = 1;
  gtk_main_quit();
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) {
  return take_release(finish_calibration) ? TRUE : FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer) { return TRUE; }

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) {
    remove_calib_flags();
    gtk_main_quit();
  }
  return FALSE;  // the window's own key handling still sees every key
}

void on_destroy(GtkWidget*, gpointer) {
  remove_calib_flags();
  gtk_main_quit();
}

// SIGTERM, SIGINT and SIGHUP are a cancel: the driver must not be left in
// calibration mode. They arrive through the main loop, so the flags are
// removed between handlers, never in the middle of one.
gboolean on_stop_signal(gpointer signal_number) {
  remove_calib_flags();
  exit_status = 128 + GPOINTER_TO_INT(signal_number);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void cancel_on_stop_signals() {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, on_stop_signal, GINT_TO_POINTER(signal_number));
  }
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
  if (!take_command_line(argc, argv)) return 0;
  if (prepare_handshake_files() != Handshake::kReady) return -1;
  cancel_on_stop_signals();

  if (!gtk_init_check(&argc, &argv)) {
    say_no_display();
    remove_calib_flags();
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  NameMissed missed;
  const TouchArea touch = touch_area(window, false, &missed);
  if (missed.missed) warn_of_missed_name("[Kivo]", "calibrating", missed, touch);
  session.screen_width = touch.width;
  session.screen_height = touch.height;
  session.window_x = touch.x;
  session.window_y = touch.y;
  cover_touch_area(window, touch);

  layout_targets();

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
  gtk_main();
  return exit_status;
}
