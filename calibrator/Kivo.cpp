// Kivo: full-screen touch calibration for the tavrix X input driver. The entry
// point builds the window on the touch monitor and runs the main loop.
#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commit.h"
#include "ending.h"
#include "exit_status.h"
#include "kivo_version.h"
#include "kivo_voice.h"
#include "layout.h"
#include "persons_locale.h"
#include "render_gdk.h"
#include "run.h"
#include "run_messages.h"
#include "session.h"
#include "startup.h"
#include "stop_signals.h"
#include "toolkit_environment.h"
#include "touch.h"
#include "touch_window.h"
#include "x_errors.h"

namespace {

constexpr guint kTickMilliseconds = 75;

constexpr gint event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                            GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                            GDK_LEAVE_NOTIFY_MASK;
static_assert(event_mask == 0x270E, "the drawing area takes exposes, pointer, keys and leave events");

// The one run of the process. The handlers, the timer and the lost-display
// handler get no data of their own, so they reach it here and pass it on.
CalSession session;

long long now_ms() { return g_get_monotonic_time() / 1000; }

// The commit carries out its own ending's plan. A stop signal's way out:
// nothing on it waits for the X server, which may not answer (gtk_main syncs
// with it before it returns).
void finish_calibration() {
  commit_calibration(session);
  session.stop_signal = stop_signal_taken();
  if (session.stop_signal != 0) exit_now(exit_status_of(session));
  gtk_main_quit();
}

// The run has just ended (end_run): its plan is carried out.
void carry_out_ending() {
  carry_out(session, plan_ending(session, session.ending));
  gtk_main_quit();
}

void cancel(Ending how) {
  if (!end_run(session, how)) return;
  carry_out_ending();
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) {
  const Step step = take_release(session, kDriverFiles, now_ms());
  switch (step) {
    case Step::kStore:
      finish_calibration();
      break;
    case Step::kAskAgain:
      note_full_directory(session);
      say_touch_refused(session);
      break;
    case Step::kEnd:
      note_full_directory(session);
      carry_out_ending();
      break;
    case Step::kNone:
      // A release the glide ignored goes on to the toolkit, as it always did.
      if (session.stage == Stage::kGliding) return FALSE;
      break;
    case Step::kDraw:
    case Step::kGlide:
      break;
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer) {
  take_press(session, now_ms());
  return TRUE;
}

// Escape must cancel wherever the pointer is: without a window manager the
// keyboard follows the pointer, so the window takes the keyboard for the run.
// Someone else may hold it when the window appears; the next tick tries again.
// Once held, the tick asks nothing more of it.
bool keyboard_held = false;
void hold_keyboard(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) return;
  keyboard_held = gdk_keyboard_grab(gdk_window, FALSE, GDK_CURRENT_TIME) == GDK_GRAB_SUCCESS;
}

gboolean on_tick(gpointer data) {
  GtkWidget* window = static_cast<GtkWidget*>(data);  // the timer's own window
  const Painter& painter = begin_frame(window);
  const Step step = take_tick(session, painter, now_ms());
  end_frame(step == Step::kDraw);
  // The grab waits for the server's answer, so it comes after the frame,
  // which that wait sends on its way.
  if (!keyboard_held) hold_keyboard(window);
  if (step == Step::kEnd) carry_out_ending();
  return step == Step::kDraw ? TRUE : FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) cancel(Ending::kEscape);
  return FALSE;  // the window's own key handling still sees every key
}

void on_destroy(GtkWidget*, gpointer) { cancel(Ending::kWindowClosed); }

// A stop signal is a cancel: the driver must not be left in calibration
// mode. In the main loop it arrives through a pipe, so the flags are removed
// between handlers, never in the middle of one.
gboolean on_stop_signal(gint, GIOCondition, gpointer) {
  session.stop_signal = stop_signal_taken();
  cancel(Ending::kSignal);
  exit_now(exit_status_of(session));
}

// A broken X connection (the server gone, the window or the client killed)
// is a cancel too, said even after another ending. Xlib ends the process
// once this returns, so it ends here.
int on_lost_display(Display*) {
  exit_now(end_and_carry_out(session, Ending::kDisplayLost));
}

void on_window_gone() { cancel(Ending::kWindowClosed); }

// Any other refused request ends Kivo as a lost display does; the toolkit's
// report of the error follows.
int on_refused_request() {
  const int status = end_and_carry_out(session, Ending::kRequestRefused);
  fflush(nullptr);
  return status;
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

// The drawing area the size of the touch monitor, in the window, with the
// handlers of the run; returns the area. The timer that follows holds the
// window alive, so a tick after its destruction finds it unrealized and ends
// instead of touching freed memory.
GtkWidget* fill_window(GtkWidget* window) {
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
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_streams_open();
  session.options.started_environment = copy_of_environment();  // before anything changes it
  switch (take_command_line(session, argc, argv, this_invoker())) {
    case CommandLine::kRun:
      break;
    case CommandLine::kUsageShown:
      return kExitDone;
    case CommandLine::kBadOption:
      return kExitBadOption;
    case CommandLine::kHelp:
      print_help();
      return kExitDone;
    case CommandLine::kVersion:
      printf("Kivo %s\n", kKivoVersion);
      return kExitDone;
    case CommandLine::kRefused:
      return kExitNotStored;
  }
  if (!lift_run_limits()) return kExitNotStored;
  // Nothing of the invoker's environment but the allow-list steers root from here.
  keep_root_environment();
  session.stage = Stage::kStarting;
  take_stop_signals(quick_exit_of(session));
  hold_stop_signals();
  // The first target is touchable from CalibStart on.
  const Handshake handshake = prepare_handshake_files(session.lock, session.touchable_note);
  if (handshake == Handshake::kReady) begin_run(session);
  release_stop_signals();  // one that came meanwhile ends the run now
  if (handshake != Handshake::kReady) return kExitNoHandshake;

  // The arguments are Kivo's alone: no toolkit option (a module to load,
  // another display's settings) may reach a toolkit running as root.
  int toolkit_argc = 1;
  char* toolkit_args[] = {argv[0], nullptr};
  char** toolkit_argv = toolkit_args;
  // Nor any variable that names a module or an rc file: the environment is
  // root's allow-list (toolkit_settings.cpp keeps the display's settings that
  // would do the same).
  // gtk_init_check in its two steps: a stop signal must end a start-up
  // that a server which does not answer holds, and the first step ignores SIGPIPE.
  gtk_disable_setlocale();
  take_persons_character_set();  // the screen's words alone are in the person's language
  gtk_parse_args(&toolkit_argc, &toolkit_argv);
  keep_stop_signals();
  if (gdk_display_open_default_libgtk_only() == nullptr) {
    say_no_display();
    return end_and_carry_out(session, Ending::kNoDisplay);
  }
  XSetIOErrorHandler(on_lost_display);  // in place of the toolkit's, which leaves CalibStart up
  use_kivo_translations();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  watch_x_errors(window, {on_window_gone, on_refused_request});
  NameMissed missed;
  std::optional<std::vector<std::string>> outputs;
  const TouchArea touch = touch_area(window, false, &missed, &outputs);
  session.screen_width = touch.width;
  session.screen_height = touch.height;
  cover_touch_area(window, touch);

  take_targets(session, layout_targets(session.options.point_count, session.screen_width, session.screen_height));

  GtkWidget* area = fill_window(window);
  g_timeout_add(kTickMilliseconds, on_tick, g_object_ref(window));
  gtk_widget_set_events(area, event_mask);
  gtk_widget_show_all(window);
  take_exposes(window, area);
  session.last_touch_ms = now_ms();  // the idle limit counts from the first target on
  on_tick(window);
  // What is only told waits until the first target is on its way; the main
  // loop, and with it the first touch, comes after.
  gdk_display_flush(gdk_display_get_default());
  warn_if_xwayland(kKivoTag, outputs);
  if (missed.missed) warn_of_missed_name(kKivoTag, "calibrating", missed, touch);
  const int woken = note_stop_signals();
  if (woken >= 0) g_unix_fd_add(woken, G_IO_IN, on_stop_signal, nullptr);
  gtk_main();
  return exit_status_of(session);
}
