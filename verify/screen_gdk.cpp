// Draws the check with GDK rectangles and arcs and Pango layouts into a
// pixmap; the texts go through gettext, the positions come from check.h and
// text_band.h.
#include "screen_gdk.h"

#include <glib/gi18n.h>

#include <string>

#include "report.h"
#include "text_band.h"
#include "text_format.h"

namespace {

// A cross is two 1-pixel lines of this length through the point.
constexpr int kCrossLength = 41;
constexpr int kDotDiameter = 7;
constexpr int kPromptPixels = 20;
constexpr int kVerdictPixels = 28;
// The texts wrap this far from the area's sides.
constexpr int kTextMargin = 40;

struct Pens {
  GdkGC* white;
  GdkGC* black;
  GdkGC* red;
  GdkGC* verdict;  // green for a good verdict, dark red for calibrate again: not the words alone
};

// 0x007A00 and 0xB00000: both read on white, and the bad one is not the dots' red.
constexpr guint16 kGood[3] = {0, 0x7a7a, 0};
constexpr guint16 kBad[3] = {0xb0b0, 0, 0};

void draw_cross(GdkDrawable* picture, GdkGC* gc, int x, int y) {
  const int half = kCrossLength / 2;
  gdk_draw_rectangle(picture, gc, TRUE, x - half, y, kCrossLength, 1);
  gdk_draw_rectangle(picture, gc, TRUE, x, y - half, 1, kCrossLength);
}

// The text, centred and wrapped, in the band that keeps clear of the crosses.
void draw_text(GdkDrawable* picture, GtkWidget* widget, GdkGC* gc, const TouchArea& size,
               const std::string& text, int pixels, bool bold, const std::vector<CheckPoint>& crosses,
               Band band) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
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
  std::vector<int> rows;
  for (const CheckPoint& p : crosses) rows.push_back(p.y);
  const int top = text_top(rows, kTextClearance, size.height, text_height, band);
  gdk_draw_layout(picture, gc, (size.width - width) / 2, top, layout);
  g_object_unref(layout);
}

std::string verdict_sentence(const VerifyRun& run) {
  const Verdict verdict = judge(run.touches, run.limit);
  const std::string largest = tenths_text(verdict.largest_tenths);
  if (verdict.good) {
    // TRANSLATORS: %s is the largest error with one decimal, %d the limit in whole pixels.
    return format(_("Good: every touch landed within %s px (limit %d px)."), largest.c_str(), verdict.limit);
  }
  // TRANSLATORS: the number of the touch, its error with one decimal, the limit in pixels.
  return format(_("Touch %d landed %s px from its cross (limit %d px): calibrate again with Kivo."), verdict.worst + 1,
                largest.c_str(), verdict.limit);
}

}  // namespace

void draw_check_screen(GdkDrawable* picture, GtkWidget* widget, const VerifyRun& run,
                       const TouchArea& area) {
  const guint16* verdict = judge(run.touches, run.limit).good ? kGood : kBad;
  const Pens pens = {new_gc(picture, 0xffff, 0xffff, 0xffff), new_gc(picture, 0, 0, 0), new_gc(picture, 0xffff, 0, 0),
                     new_gc(picture, verdict[0], verdict[1], verdict[2])};
  gdk_draw_rectangle(picture, pens.white, TRUE, 0, 0, area.width, area.height);

  auto local = [&](const CheckPoint& p) { return CheckPoint{p.x - area.x, p.y - area.y}; };
  std::vector<CheckPoint> crosses;
  for (const CheckPoint& p : run.crosses) crosses.push_back(local(p));

  if (run.stage != Stage::kChecking) {
    draw_text(picture, widget, pens.verdict, area, verdict_sentence(run),
              text_pixels(kVerdictPixels, area.width, area.height), true, crosses, Band::kNearestCentre);
    for (const CheckPoint& p : crosses) draw_cross(picture, pens.black, p.x, p.y);
  } else if (run.touches.size() < crosses.size()) {
    const int shown = static_cast<int>(run.touches.size()) + 1;
    draw_text(
        picture, widget, pens.black, area,
        format(_("Touch the centre of the cross (%d of %d). Esc stops."), shown, static_cast<int>(crosses.size())),
        text_pixels(kPromptPixels, area.width, area.height), false, crosses, Band::kTop);
    const CheckPoint& next = crosses[run.touches.size()];
    draw_cross(picture, pens.black, next.x, next.y);
  }
  for (const CheckedTouch& t : run.touches) {
    const CheckPoint p = local(t.touch);
    gdk_draw_arc(picture, pens.red, TRUE, p.x - kDotDiameter / 2, p.y - kDotDiameter / 2, kDotDiameter,
                 kDotDiameter, 0, 360 * 64);
  }
  for (GdkGC* gc : {pens.white, pens.black, pens.red, pens.verdict}) g_object_unref(gc);
}
