// kivo-verify: after a calibration, shows crosses on the touch monitor one at
// a time and tells the person at the panel whether their touches land there.
// It reads where the X pointer lands, so it judges the driver's whole mapping.
#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "option_reader.h"
#include "options.h"
#include "persons_locale.h"
#include "report.h"
#include "screen_gdk.h"
#include "stop_signals.h"
#include "touch_window.h"

namespace {

// The verdict closes by itself after this long.
constexpr guint kVerdictMilliseconds = 10000;

struct App {
  VerifyOptions options;
  VerifyRun run;
  TouchArea area;
  GtkWidget* window = nullptr;
  GdkPixmap* picture = nullptr;  // the window's background: the server shows it on every expose
  bool ended = false;        // the main loop has been asked to end
  guint idle_source = 0;     // no touch for --timeout seconds
  guint verdict_source = 0;  // the verdict's own time
};

// Xlib's handler of a lost display takes no user data.
const App* running_app = nullptr;

void remove_source(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

std::string stop_line(int) { return "kivo-verify: stopped by a signal; nothing judged\n"; }

// What a stop signal that ends kivo-verify inside its handler does: before
// the verdict it says so and exits 3; after it, the verdict's status.
QuickExit quick_exit_of(const VerifyRun& run) {
  QuickExit way_out;
  const bool judged = run.stage != Stage::kChecking;
  way_out.line = judged ? nullptr : stop_line;
  way_out.status = judged ? exit_status(run) : kExitStopped;
  return way_out;
}

// Ends the main loop once, whatever asked; a stop before the last point says so.
void end_run(App& app, StopReason reason) {
  if (app.ended) return;
  app.ended = true;
  if (app.run.stage == Stage::kChecking) {
    const int touched = static_cast<int>(app.run.touches.size()), total = static_cast<int>(app.run.crosses.size());
    fputs(stop_message(reason, touched, total, app.options.timeout).c_str(), stderr);
    // A script (the menu's launcher) tells Escape from the idle limit by this.
    if (app.options.json &&
        (fputs(json_stop_report(reason, touched, total).c_str(), stdout) == EOF || fflush(stdout) != 0))
      fprintf(stderr, "kivo-verify: cannot write the result: %s\n", strerror(errno));
  }
  close_run(app.run);
  remove_source(app.idle_source);
  remove_source(app.verdict_source);
  gtk_main_quit();
}

gboolean on_idle(gpointer data) {
  App& app = *static_cast<App*>(data);
  app.idle_source = 0;
  end_run(app, StopReason::kIdle);
  return G_SOURCE_REMOVE;
}

gboolean on_verdict_time(gpointer data) {
  App& app = *static_cast<App*>(data);
  app.verdict_source = 0;
  end_run(app, StopReason::kWindowClosed);  // after the verdict no reason is printed
  return G_SOURCE_REMOVE;
}

void restart_idle_time(App& app) {
  remove_source(app.idle_source);
  app.idle_source = g_timeout_add(static_cast<guint>(app.options.timeout) * 1000, on_idle, &app);
}

// The picture becomes the window's background, so the X server itself paints
// it wherever the window shows: no expose has to reach the toolkit, which
// holds back its redraws while a configure it asked for is unanswered.
void show_picture(App& app) {
  GdkWindow* window = gtk_widget_get_window(app.window);
  if (window == nullptr) return;
  if (app.picture == nullptr) app.picture = gdk_pixmap_new(window, app.area.width, app.area.height, -1);
  draw_check_screen(app.picture, app.window, app.run, app.area);
  gdk_window_set_back_pixmap(window, app.picture, FALSE);
  gdk_window_clear(window);
  hide_pointer(window);
}

void on_realize(GtkWidget*, gpointer data) { show_picture(*static_cast<App*>(data)); }

void print_report(const App& app) {
  const Verdict verdict = judge(app.run.touches, app.run.limit);
  const std::string report =
      app.options.json ? json_report(app.run.touches, verdict) : text_report(app.run.touches, verdict);
  if (fputs(report.c_str(), stdout) == EOF || fflush(stdout) != 0) {
    fprintf(stderr, "kivo-verify: cannot write the result: %s\n", strerror(errno));
  }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (event->type != GDK_BUTTON_PRESS) return TRUE;  // the extra events of a double click
  const CheckPoint where = {static_cast<int32_t>(std::lround(event->x_root)),
                            static_cast<int32_t>(std::lround(event->y_root))};
  switch (take_touch(app.run, where)) {
    case Step::kNextCross:
      restart_idle_time(app);
      break;
    case Step::kVerdict:
      remove_source(app.idle_source);
      print_report(app);
      set_quick_exit(quick_exit_of(app.run));
      app.verdict_source = g_timeout_add(kVerdictMilliseconds, on_verdict_time, &app);
      break;
    case Step::kClose:
      end_run(app, StopReason::kWindowClosed);
      return TRUE;
    case Step::kIgnored:
      return TRUE;
  }
  show_picture(app);
  return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (app.run.stage == Stage::kVerdict || event->keyval == GDK_KEY_Escape) {
    end_run(app, StopReason::kEscape);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { end_run(*static_cast<App*>(data), StopReason::kWindowClosed); }

// The way out of a stop signal waits for no X server, which may not answer
// (gtk_main syncs with it before it returns).
gboolean on_stop_signal(gint, GIOCondition, gpointer data) {
  App& app = *static_cast<App*>(data);
  end_run(app, StopReason::kSignal);
  fflush(nullptr);
  _exit(exit_status(app.run));
}

// The X server went away: there is no window left to judge with.
int on_display_lost(Display*) {
  const bool checking = running_app == nullptr || running_app->run.stage == Stage::kChecking;
  if (checking) {
    static const char message[] = "kivo-verify: the display was lost before the last point; nothing judged\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
      // nothing more can be said
    }
  }
  _exit(running_app != nullptr ? exit_status(running_app->run) : kExitStopped);
}

void print_help() {
  fputs(kVerifyUsage, stdout);
  // For the person at the terminal, in their language; the usage line above
  // stays as scripts read it.
  const InLocale persons_words(persons_locale());
  fputs(_("Shows a cross on the touch monitor, one at a time; touch the centre of\n"
          "each. Then it tells whether every touch landed within the limit.\n"
          "\n"
          "  --points 5|9         how many crosses (default 5)\n"
          "  --threshold PIXELS   the largest error that is good (default 10)\n"
          "  --timeout SECONDS    stop when no touch comes for this long (default 30)\n"
          "  --json               print the result as one JSON object\n"
          "  -h, --help           print this text\n"
          "  --version            print the version\n"
          "\n"
          "Exit status: 0 good, 1 calibrate again, 2 usage error or no display,\n"
          "3 stopped before the last cross.\n"),
        stdout);
}

void connect(GtkWidget* widget, const char* signal, GCallback handler, App* app) {
  g_signal_connect(widget, signal, handler, app);
}

}  // namespace

int main(int argc, char** argv) {
  // The toolkit takes its own options without opening the display; the
  // screen's words alone are in the person's language.
  gtk_disable_setlocale();
  take_persons_character_set();
  gtk_parse_args(&argc, &argv);
  use_kivo_translations();

  static App app;
  std::string error;
  switch (parse_verify_options(argc, argv, &app.options, &error)) {
    case Parsed::kHelp:
      print_help();
      return kExitGood;
    case Parsed::kVersion:
      cli::print_version("kivo-verify");
      return kExitGood;
    case Parsed::kUsageError:
      fprintf(stderr, "kivo-verify: %s\n%s", error.c_str(), kVerifyUsage);
      return kExitUsage;
    case Parsed::kRun:
      break;
  }
  take_stop_signals(quick_exit_of(app.run));
  if (!gtk_init_check(&argc, &argv)) {
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) name = getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      fputs("kivo-verify: cannot open a display: DISPLAY is not set\n", stderr);
    } else {
      fprintf(stderr, "kivo-verify: cannot open display: %s\n", name);
    }
    return kExitUsage;
  }
  running_app = &app;
  XSetIOErrorHandler(on_display_lost);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  app.window = window;
  gtk_window_set_title(GTK_WINDOW(window), "kivo-verify");
  NameMissed missed;
  app.area = touch_area(window, true, &missed);
  if (missed.missed) warn_of_missed_name("kivo-verify: ", "checking", missed, app.area);
  app.run.crosses =
      layout_check_points(app.options.points, app.area.x, app.area.y, app.area.width, app.area.height);
  app.run.limit = app.options.threshold;
  cover_touch_area(window, app.area);
  // The background pixmap is the whole picture; the toolkit paints nothing.
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_set_double_buffered(window, FALSE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);

  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), &app);
  connect(window, "button_press_event", G_CALLBACK(on_button_press), &app);
  connect(window, "key_press_event", G_CALLBACK(on_key_press), &app);
  connect(window, "destroy", G_CALLBACK(on_destroy), &app);

  restart_idle_time(app);
  gtk_widget_show_all(window);
  const int woken = note_stop_signals();
  if (woken >= 0) g_unix_fd_add(woken, G_IO_IN, on_stop_signal, &app);
  gtk_main();
  return exit_status(app.run);
}
