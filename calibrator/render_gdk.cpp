// Draws the target mark into the back buffer with GDK and copies what changed,
// or what the window system uncovered, to the screen; the frame logic itself
// lives in animation.cpp.
#include "render_gdk.h"

#include <vector>

#include "touch_window.h"

namespace {

GtkWidget* tick_window = nullptr;   // the top-level window of the running tick
GtkWidget* drawing_area = nullptr;  // shows the back buffer; cleared when the widget goes
GdkRegion* asked = nullptr;         // what the running tick changed, in window pixels

// The picture as a whole, as large as the window, and one drawing context per
// pen; all made at each configure.
GdkPixmap* backing_pixmap = nullptr;
GdkGC* erase_gc = nullptr;
GdkGC* cross_gc = nullptr;
GdkGC* pulse_gc = nullptr;
GdkGC* text_gc = nullptr;  // the line of text, black
bool buffer_renewed = false;

GdkGC* gc_for(Pen pen) {
  switch (pen) {
    case Pen::kErase:
      return erase_gc;
    case Pen::kCross:
      return cross_gc;
    case Pen::kPulse:
      return pulse_gc;
  }
  return nullptr;
}

// Before the first configure there is nothing to draw into yet.
bool can_draw(Pen pen) { return backing_pixmap != nullptr && gc_for(pen) != nullptr; }

// A line of Sans at `pixels`, laid out for the drawing area.
PangoLayout* line_layout(const char* text, int pixels) { return sans_layout(drawing_area, text, pixels, false); }

const Painter gdk_painter = {
    [] { return gtk_widget_get_window(tick_window) != nullptr; },
    [](Pen pen, const DrawPoint corners[3]) {
      if (!can_draw(pen)) return;
      GdkPoint points[3];
      for (int i = 0; i < 3; ++i) points[i] = {corners[i].x, corners[i].y};
      gdk_draw_polygon(backing_pixmap, gc_for(pen), TRUE, points, 3);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) gdk_draw_arc(backing_pixmap, gc_for(pen), FALSE, x, y, width, height, 0, 360 * 64);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) gdk_draw_rectangle(backing_pixmap, gc_for(pen), TRUE, x, y, width, height);
    },
    [](int x, int y, int width, int height) {
      const GdkRectangle area = {x, y, width, height};
      gdk_region_union_with_rect(asked, &area);
    },
    [](int x, int y, int width, int height) {
      if (backing_pixmap == nullptr || drawing_area == nullptr) return;
      GdkWindow* window = gtk_widget_get_window(drawing_area);
      if (window == nullptr) return;
      gdk_draw_drawable(window, gtk_widget_get_style(drawing_area)->fg_gc[gtk_widget_get_state(drawing_area)],
                        backing_pixmap, x, y, x, y, width, height);
    },
    [](const char* text, int pixels) {
      TextSize size;
      if (drawing_area == nullptr) return size;
      PangoLayout* layout = line_layout(text, pixels);
      pango_layout_get_pixel_size(layout, &size.width, &size.height);
      g_object_unref(layout);
      return size;
    },
    [](const char* text, int top, int pixels) {
      if (backing_pixmap == nullptr || text_gc == nullptr || drawing_area == nullptr) return;
      PangoLayout* layout = line_layout(text, pixels);
      int width = 0, height = 0, area_width = 0, area_height = 0;
      pango_layout_get_pixel_size(layout, &width, &height);
      gdk_drawable_get_size(backing_pixmap, &area_width, &area_height);
      gdk_draw_layout(backing_pixmap, text_gc, (area_width - width) / 2, top, layout);
      g_object_unref(layout);
    },
    [] {
      const bool renewed = buffer_renewed;
      buffer_renewed = false;
      return renewed;
    },
};

// Copies the back buffer's part of `region` to the window: its box, or each
// of its rectangles when they copy less. Without a region, the box.
void copy_region(GdkRegion* region, const GdkRectangle& box) {
  GdkRectangle* parts = nullptr;
  gint count = 0;
  if (region != nullptr) gdk_region_get_rectangles(region, &parts, &count);
  std::vector<DrawRect> rectangles;
  for (gint i = 0; i < count; ++i) rectangles.push_back({parts[i].x, parts[i].y, parts[i].width, parts[i].height});
  g_free(parts);
  copy_exposed(gdk_painter, {box.x, box.y, box.width, box.height}, rectangles.data(), count);
}

void take_drawing_area(GtkWidget* widget) {
  if (drawing_area == widget) return;
  gpointer* slot = reinterpret_cast<gpointer*>(&drawing_area);
  if (drawing_area != nullptr) g_object_remove_weak_pointer(G_OBJECT(drawing_area), slot);
  drawing_area = widget;
  g_object_add_weak_pointer(G_OBJECT(drawing_area), slot);
}

// Puts the parts of the back buffer that the tick changed on the screen; the
// back buffer is as large as the window, so nothing beyond it is copied.
void show_changes() {
  gint width = 0, height = 0;
  gdk_drawable_get_size(backing_pixmap, &width, &height);
  const GdkRectangle buffer = {0, 0, width, height};
  GdkRegion* inside = gdk_region_rectangle(&buffer);
  gdk_region_intersect(inside, asked);
  GdkRectangle box;
  gdk_region_get_clipbox(inside, &box);
  if (!gdk_region_empty(inside)) copy_region(inside, box);
  gdk_region_destroy(inside);
}

void release(GdkGC*& gc) {
  if (gc != nullptr) g_object_unref(gc);
  gc = nullptr;
}

}  // namespace

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  take_drawing_area(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);

  if (backing_pixmap != nullptr) g_object_unref(backing_pixmap);
  backing_pixmap = gdk_pixmap_new(window, allocation.width, allocation.height, -1);
  gdk_draw_rectangle(backing_pixmap, gtk_widget_get_style(widget)->white_gc, TRUE, 0, 0,
                     allocation.width, allocation.height);

  release(erase_gc);
  release(cross_gc);
  release(pulse_gc);
  release(text_gc);
  erase_gc = new_gc(window, 0xffff, 0xffff, 0xffff);
  cross_gc = new_gc(window, 0xffff, 0, 0);
  pulse_gc = new_gc(window, 0, 0, 0xffff);
  text_gc = new_gc(window, 0, 0, 0);
  buffer_renewed = true;
  return TRUE;
}

gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  take_drawing_area(widget);
  copy_region(event->region, event->area);

  hide_pointer(gtk_widget_get_window(widget));
  return FALSE;
}

// The tick puts what it changed on the screen itself, once the frame is
// whole: the toolkit's redraw queue and the expose it leads to cost the client
// more than the frame.
const Painter& begin_frame(GtkWidget* window) {
  tick_window = window;
  asked = gdk_region_new();
  return gdk_painter;
}

void end_frame(bool drawn) {
  if (drawn && backing_pixmap != nullptr) show_changes();
  gdk_region_destroy(asked);
  asked = nullptr;
}
