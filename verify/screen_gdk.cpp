// Draws the check with GDK rectangles and arcs and Pango layouts into a
// pixmap; the words come from screen_texts.h, the positions from check.h and
// text_band.h.
#include "screen_gdk.h"

#include <string>

#include "screen_texts.h"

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

int wrap_width(const TouchArea& area) {
  return area.width > 2 * kTextMargin ? area.width - 2 * kTextMargin : area.width;
}

// The text, centred and wrapped, in the band that keeps clear of the crosses;
// where no band holds it at any size, at its own size in the fallback place.
void draw_text(GdkDrawable* picture, GtkWidget* widget, GdkGC* gc, const TouchArea& area, const std::string& text,
               CheckText which, const std::vector<CheckPoint>& crosses) {
  const std::optional<TextFit> fit = fit_check_text(widget, area, which, text, crosses);
  const bool bold = which == CheckText::kVerdict;
  const int pixels = fit ? fit->pixels : check_text_pixels(area, which);
  PangoLayout* layout = sans_layout(widget, text.c_str(), pixels, bold, wrap_width(area));
  int top = 0;
  if (fit) {
    top = fit->top;
  } else {
    int text_width = 0, text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    std::vector<int> rows;
    for (const CheckPoint& p : crosses) rows.push_back(p.y);
    top = text_top(rows, kTextClearance, area.height, text_height,
                   which == CheckText::kVerdict ? Band::kNearestCentre : Band::kTop);
  }
  gdk_draw_layout(picture, gc, (area.width - wrap_width(area)) / 2, top, layout);
  g_object_unref(layout);
}

}  // namespace

int check_text_pixels(const TouchArea& area, CheckText which) {
  return text_pixels(which == CheckText::kVerdict ? kVerdictPixels : kPromptPixels, area.width, area.height);
}

std::optional<TextFit> fit_check_text(GtkWidget* widget, const TouchArea& area, CheckText which,
                                      const std::string& text, const std::vector<CheckPoint>& crosses) {
  std::vector<int> rows;
  for (const CheckPoint& p : crosses) rows.push_back(p.y);
  const bool bold = which == CheckText::kVerdict;
  return fit_text(rows, kTextClearance, area.height, wrap_width(area), check_text_pixels(area, which),
                  bold ? Band::kNearestCentre : Band::kTop, [&](int pixels) {
                    PangoLayout* layout = sans_layout(widget, text.c_str(), pixels, bold, wrap_width(area));
                    TextSize size;
                    pango_layout_get_pixel_size(layout, &size.width, &size.height);
                    g_object_unref(layout);
                    return size;
                  });
}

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
    draw_text(picture, widget, pens.verdict, area, verdict_text(judge(run.touches, run.limit)), CheckText::kVerdict,
              crosses);
    for (const CheckPoint& p : crosses) draw_cross(picture, pens.black, p.x, p.y);
  } else if (run.touches.size() < crosses.size()) {
    const int shown = static_cast<int>(run.touches.size()) + 1;
    draw_text(picture, widget, pens.black, area, prompt_text(shown, static_cast<int>(crosses.size())),
              CheckText::kPrompt, crosses);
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
