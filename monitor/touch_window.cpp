// The window on the touch monitor. The rectangle is asked over a second X
// connection of its own so the toolkit's connection is left as it is.
#include "touch_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <libintl.h>

#include <string>
#include <utility>

#include "geometry_scan.h"
#include "x_server.h"

namespace {

// A cursor whose mask shows no pixel, so the pointer is invisible over the
// window. It is built once: building it anew on every frame made libXcursor
// search the cursor themes 13 times a second. Its bitmaps are cleared by the
// server rather than uploaded, since libXcursor looks up a themed stand-in
// for every uploaded cursor bitmap, a score of file lookups before the first
// frame reaches the screen.
GdkCursor* blank_cursor() {
  static GdkCursor* cursor = nullptr;
  if (cursor == nullptr) {
    GdkPixmap* source = gdk_pixmap_new(nullptr, 16, 16, 1);
    GdkPixmap* mask = gdk_pixmap_new(nullptr, 16, 16, 1);
    GdkGC* clear = gdk_gc_new(source);
    GdkColor no_bit = {0, 0, 0, 0};
    gdk_gc_set_foreground(clear, &no_bit);
    gdk_draw_rectangle(source, clear, TRUE, 0, 0, 16, 16);
    gdk_draw_rectangle(mask, clear, TRUE, 0, 0, 16, 16);
    g_object_unref(clear);
    GdkColor unseen = {0, 0, 0, 0};
    cursor = gdk_cursor_new_from_pixmap(source, mask, &unseen, &unseen, 8, 8);
    g_object_unref(source);
    g_object_unref(mask);
  }
  return cursor;
}

// A name from a file or the server may hold a newline or other control bytes.
std::string escaped(const std::string& text) {
  gchar* shown = g_strescape(text.c_str(), nullptr);
  const std::string result = shown;
  g_free(shown);
  return result;
}

}  // namespace

TouchArea touch_area(GtkWidget* window, bool quiet, NameMissed* missed,
                     std::optional<std::vector<std::string>>* outputs) {
  if (outputs != nullptr) outputs->reset();
  const gint screens = gdk_display_get_n_screens(gdk_display_get_default());
  GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(window));
  TouchArea area;
  area.width = gdk_screen_get_width(screen);
  area.height = gdk_screen_get_height(screen);
  if (screens > 1) return area;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return area;
  MonitorGeometry geometry{};
  TouchMonitorReport report;
  // The scan reads every output's name anyway; kept, they spare the Xwayland
  // check a second scan.
  std::vector<std::string> names;
  if (get_touch_monitor_geometry(display, &geometry, quiet ? &report : nullptr, missed,
                                 outputs != nullptr ? &names : nullptr)) {
    area = geometry;
  }
  if (outputs != nullptr) *outputs = std::move(names);
  XCloseDisplay(display);
  return area;
}

void warn_if_xwayland(const char* tag, const std::optional<std::vector<std::string>>& outputs) {
  // A question that changes nothing on the toolkit's connection, which is
  // still open when the rectangle's own connection has long gone.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const bool extension = has_xwayland_extension(display);
  const std::string sign = xwayland_sign(extension, outputs ? *outputs : randr_output_names(display));
  if (sign.empty()) return;
  g_printerr(
      "%swarning: the X server is Xwayland (%s): X input drivers such as tavrix do not "
      "run under it, so the touch screen will not use this calibration; its calibration "
      "is the compositor's job\n",
      tag, escaped(sign).c_str());
}

void warn_of_missed_name(const char* tag, const char* doing, const NameMissed& missed,
                         const TouchArea& area) {
  const std::string name = escaped(missed.name), output = escaped(missed.output);
  if (missed.exists) {
    g_printerr("%swarning: the output %s is disconnected or switched off; %s %s (%d, %d, %dx%d) instead\n", tag,
               name.c_str(), doing, output.c_str(), area.x, area.y, area.width, area.height);
  } else {
    g_printerr("%swarning: no output is named %s; %s %s (%d, %d, %dx%d) instead\n", tag, name.c_str(), doing,
               output.c_str(), area.x, area.y, area.width, area.height);
  }
}

void cover_touch_area(GtkWidget* window, const TouchArea& area) {
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_fullscreen(GTK_WINDOW(window));
}

void hide_pointer(GdkWindow* window) {
  // The window keeps the cursor once it has it; setting it again on every
  // expose only sent the server one more request.
  if (window != nullptr && gdk_window_get_cursor(window) != blank_cursor()) {
    gdk_window_set_cursor(window, blank_cursor());
  }
}

GdkGC* new_gc(GdkDrawable* drawable, guint16 red, guint16 green, guint16 blue) {
  GdkGC* gc = gdk_gc_new(drawable);
  GdkColor colour = {0, red, green, blue};
  gdk_gc_set_rgb_fg_color(gc, &colour);
  return gc;
}

PangoLayout* sans_layout(GtkWidget* widget, const char* text, int pixels, bool bold, int wrap_width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (wrap_width > 0) {
    pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  }
  return layout;
}

// The same build serves /usr/local (cmake --install) and /usr (the package).
void use_kivo_translations() {
  std::string dir = KIVO_LOCALEDIR;
  if (gchar* program = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* bin = g_path_get_dirname(program);
    gchar* prefix = g_path_get_dirname(bin);
    dir = std::string(prefix) + "/share/locale";
    g_free(prefix);
    g_free(bin);
    g_free(program);
  }
  bindtextdomain("kivo", dir.c_str());
  bind_textdomain_codeset("kivo", "UTF-8");
  textdomain("kivo");
}
