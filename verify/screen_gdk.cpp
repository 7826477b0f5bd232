// Draws the check with GDK rectangles and arcs and Pango layouts; the texts
// go through gettext, the positions come from check.h and text_band.h.
#include "screen_gdk.h"

#include <glib/gi18n.h>

#include <cstdarg>
#include <string>

#include "report.h"
#include "text_band.h"

namespace {

// A cross is two 1-pixel lines of this length through the point.
constexpr int kCrossLength = 41;
constexpr int kDotDiameter = 7;
constexpr int kPromptPixels = 20;
constexpr int kVerdictPixels = 28;
// The texts wrap this far from the area's sides.
constexpr int kTextMargin = 40;

GdkGC* dot_gc(GdkWindow* window) {
  static GdkGC* gc = nullptr;
  if (gc == nullptr) {
    gc = gdk_gc_new(window);
    GdkColor red = {0, 0xffff, 0, 0};
    gdk_gc_set_rgb_fg_color(gc, &red);
  }
  return gc;
}

void draw_cross(GdkWindow* window, GdkGC* gc, int x, int y) {
  const int half = kCrossLength / 2;
  gdk_draw_rectangle(window, gc, TRUE, x - half, y, kCrossLength, 1);
  gdk_draw_rectangle(window, gc, TRUE, x, y - half, 1, kCrossLength);
}

// The text, centred and wrapped, in the band that keeps clear of the crosses.
void draw_text(GtkWidget* area, GdkWindow* window, const std::string& text, int pixels, bool bold,
               const std::vector<CheckPoint>& crosses, Band band) {
  GtkAllocation size;
  gtk_widget_get_allocation(area, &size);
  PangoLayout* layout = gtk_widget_create_pango_layout(area, text.c_str());
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const int width = size.width > 2 * kTextMargin ? size.width - 2 * kTextMargin : size.width;
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  const int top = text_top(crosses, size.height, text_height, band);
  gdk_draw_layout(window, gtk_widget_get_style(area)->black_gc, (size.width - width) / 2, top, layout);
  g_object_unref(layout);
}

std::string printed(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string printed(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* text = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  std::string result = text;
  g_free(text);
  return result;
}

std::string verdict_sentence(const VerifyRun& run) {
  const Verdict verdict = judge(run.touches, run.limit);
  const std::string largest = tenths_text(verdict.largest_tenths);
  if (verdict.good) {
    // TRANSLATORS: %s is the largest error with one decimal, %d the limit in whole pixels.
    return printed(_("Good: every touch landed within %s px (limit %d px)."), largest.c_str(),
                   verdict.limit);
  }
  // TRANSLATORS: the number of the touch, its error with one decimal, the limit in pixels.
  return printed(_("Touch %d landed %s px from its cross (limit %d px): calibrate again with Kivo."),
                 verdict.worst + 1, largest.c_str(), verdict.limit);
}

}  // namespace

void draw_check_screen(GtkWidget* area, const VerifyRun& run, const GdkRectangle& exposed) {
  GdkWindow* window = gtk_widget_get_window(area);
  if (window == nullptr) return;
  GtkStyle* style = gtk_widget_get_style(area);
  gdk_draw_rectangle(window, style->white_gc, TRUE, exposed.x, exposed.y, exposed.width,
                     exposed.height);

  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  auto local = [&](const CheckPoint& p) { return CheckPoint{p.x - origin_x, p.y - origin_y}; };
  std::vector<CheckPoint> crosses;
  for (const CheckPoint& p : run.crosses) crosses.push_back(local(p));

  const bool verdict = run.stage != Stage::kChecking;
  if (verdict) {
    draw_text(area, window, verdict_sentence(run), kVerdictPixels, true, crosses, Band::kNearestCentre);
    for (const CheckPoint& p : crosses) draw_cross(window, style->black_gc, p.x, p.y);
  } else if (run.touches.size() < crosses.size()) {
    const int shown = static_cast<int>(run.touches.size()) + 1;
    draw_text(area, window,
              printed(_("Touch the centre of the cross (%d of %d). Esc stops."), shown,
                      static_cast<int>(crosses.size())),
              kPromptPixels, false, crosses, Band::kTop);
    const CheckPoint& next = crosses[run.touches.size()];
    draw_cross(window, style->black_gc, next.x, next.y);
  }
  for (const CheckedTouch& t : run.touches) {
    const CheckPoint p = local(t.touch);
    gdk_draw_arc(window, dot_gc(window), TRUE, p.x - kDotDiameter / 2, p.y - kDotDiameter / 2,
                 kDotDiameter, kDotDiameter, 0, 360 * 64);
  }
}
