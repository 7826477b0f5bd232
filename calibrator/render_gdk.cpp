// Draws the target mark into the back buffer and copies what changed, or what
// the window system uncovered, to the screen; the frame logic itself lives in
// animation.cpp.
#include "render_gdk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

#include "touch_window.h"

namespace {

GtkWidget* tick_window = nullptr;   // the top-level window of the running tick
GtkWidget* drawing_area = nullptr;  // shows the back buffer; cleared when the widget goes

// What the running tick changed, in window pixels: a frame asks for its box,
// a glide's wipe and a line's old and new bands, so a few areas hold it all
// without an allocation per tick. One more area than fits widens the last.
constexpr int kMostAsked = 8;
DrawRect asked[kMostAsked];
int asked_count = 0;

// The picture as a whole, as large as the window, and one drawing context per
// pen; all made at each configure.
GdkPixmap* backing_pixmap = nullptr;
GdkGC* erase_gc = nullptr;
GdkGC* cross_gc = nullptr;
GdkGC* pulse_gc = nullptr;
GdkGC* text_gc = nullptr;  // the line of text, black
bool buffer_renewed = false;

// The back buffer and the pens as Xlib knows them. A frame is a dozen small
// shapes in Kivo's own pixmap: handed to Xlib itself they become the very
// requests GDK sends, without GDK's checks, casts and point copies around
// each, which cost the tick more than the requests.
Display* buffer_display = nullptr;
Drawable buffer_xid = None;
int buffer_width = 0, buffer_height = 0;
GC pen_gc[3] = {};

GC gc_for(Pen pen) { return pen_gc[static_cast<int>(pen)]; }

// Before the first configure there is nothing to draw into yet.
bool can_draw(Pen pen) { return buffer_xid != None && gc_for(pen) != nullptr; }

// The line of text as last laid out, kept while its words and size stay: a
// glide across the line has it drawn again, not laid out anew.
PangoLayout* shown_line = nullptr;
std::string shown_text;
int shown_pixels = 0;

// A line of Sans at `pixels`, laid out for the drawing area.
PangoLayout* line_layout(const char* text, int pixels) { return sans_layout(drawing_area, text, pixels, false); }

TextSize measure_line(const char* text, int pixels) {
  TextSize size;
  PangoLayout* layout = line_layout(text, pixels);
  pango_layout_get_pixel_size(layout, &size.width, &size.height);
  g_object_unref(layout);
  return size;
}

PangoLayout* layout_of(const char* text, int pixels) {
  if (shown_line == nullptr || pixels != shown_pixels || shown_text != text) {
    if (shown_line != nullptr) g_object_unref(shown_line);
    shown_line = line_layout(text, pixels);
    shown_text = text;
    shown_pixels = pixels;
  }
  return shown_line;
}

const Painter gdk_painter = {
    [] { return gtk_widget_get_window(tick_window) != nullptr; },
    [](Pen pen, const DrawPoint corners[3]) {
      if (!can_draw(pen)) return;
      XPoint points[3];
      for (int i = 0; i < 3; ++i) points[i] = {static_cast<short>(corners[i].x), static_cast<short>(corners[i].y)};
      // The shape GDK declares for every polygon; the server fills the same pixels.
      XFillPolygon(buffer_display, buffer_xid, gc_for(pen), points, 3, Complex, CoordModeOrigin);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) XDrawArc(buffer_display, buffer_xid, gc_for(pen), x, y, width, height, 0, 360 * 64);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) XFillRectangle(buffer_display, buffer_xid, gc_for(pen), x, y, width, height);
    },
    [](int x, int y, int width, int height) {
      if (asked_count < kMostAsked) {
        asked[asked_count++] = {x, y, width, height};
        return;
      }
      DrawRect& last = asked[kMostAsked - 1];
      const int right = std::max(last.x + last.width, x + width), bottom = std::max(last.y + last.height, y + height);
      last.x = std::min(last.x, x), last.y = std::min(last.y, y);
      last.width = right - last.x, last.height = bottom - last.y;
    },
    [](int x, int y, int width, int height) {
      if (backing_pixmap == nullptr || drawing_area == nullptr) return;
      GdkWindow* window = gtk_widget_get_window(drawing_area);
      if (window == nullptr) return;
      gdk_draw_drawable(window, gtk_widget_get_style(drawing_area)->fg_gc[gtk_widget_get_state(drawing_area)],
                        backing_pixmap, x, y, x, y, width, height);
    },
    [](const char* text, int pixels) {
      if (drawing_area == nullptr) return TextSize{};
      return measure_line(text, pixels);
    },
    [](const char* text, int top, int pixels) {
      if (backing_pixmap == nullptr || text_gc == nullptr || drawing_area == nullptr) return;
      PangoLayout* layout = layout_of(text, pixels);
      int width = 0, height = 0;
      pango_layout_get_pixel_size(layout, &width, &height);
      gdk_draw_layout(backing_pixmap, text_gc, (buffer_width - width) / 2, top, layout);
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
  constexpr int kMostRectangles = 16;  // more than a few windows uncovered at once: the box
  GdkRectangle* parts = nullptr;
  gint count = 0;
  if (region != nullptr) gdk_region_get_rectangles(region, &parts, &count);
  DrawRect rectangles[kMostRectangles];
  if (count > kMostRectangles) count = 0;
  for (gint i = 0; i < count; ++i) rectangles[i] = {parts[i].x, parts[i].y, parts[i].width, parts[i].height};
  g_free(parts);
  copy_exposed(gdk_painter, {box.x, box.y, box.width, box.height}, rectangles, count);
}

void take_drawing_area(GtkWidget* widget) {
  if (drawing_area == widget) return;
  gpointer* slot = reinterpret_cast<gpointer*>(&drawing_area);
  if (drawing_area != nullptr) g_object_remove_weak_pointer(G_OBJECT(drawing_area), slot);
  drawing_area = widget;
  g_object_add_weak_pointer(G_OBJECT(drawing_area), slot);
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
  buffer_display = GDK_PIXMAP_XDISPLAY(backing_pixmap);
  buffer_xid = GDK_PIXMAP_XID(backing_pixmap);
  buffer_width = allocation.width;
  buffer_height = allocation.height;
  pen_gc[static_cast<int>(Pen::kErase)] = gdk_x11_gc_get_xgc(erase_gc);
  pen_gc[static_cast<int>(Pen::kCross)] = gdk_x11_gc_get_xgc(cross_gc);
  pen_gc[static_cast<int>(Pen::kPulse)] = gdk_x11_gc_get_xgc(pulse_gc);
  buffer_renewed = true;
  return TRUE;
}

gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  take_drawing_area(widget);
  copy_region(event->region, event->area);

  hide_pointer(gtk_widget_get_window(widget));
  return FALSE;
}

namespace {

// The rectangles of one run of X Expose events, put back together once the
// last of them (count 0) has come.
constexpr int kMostExposed = 16;
DrawRect exposed[kMostExposed];
int exposed_count = 0;
int exposed_left = 0, exposed_top = 0, exposed_right = 0, exposed_bottom = 0;

// The window system's exposes of the top-level window, which the drawing
// area covers from its corner, put back from the back buffer before GDK sees
// them: GDK would make a pixmap as large as the exposed box for every one, to
// paint into, though nothing here paints but this copy. What lies beyond the
// back buffer (the window grew, the toolkit has yet to make a larger one) goes
// on to GDK, whose expose comes after the new buffer.
GdkFilterReturn take_x_expose(GdkXEvent* native, GdkEvent*, gpointer data) {
  const XEvent* event = static_cast<const XEvent*>(native);
  GtkWidget* window = GTK_WIDGET(data);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (event->type != Expose || gdk_window == nullptr || event->xexpose.window != GDK_WINDOW_XID(gdk_window))
    return GDK_FILTER_CONTINUE;
  const XExposeEvent& area = event->xexpose;
  const int right = area.x + area.width, bottom = area.y + area.height;
  const bool inside = backing_pixmap != nullptr && right <= buffer_width && bottom <= buffer_height;
  if (inside) {
    if (exposed_count == 0) {
      exposed_left = area.x, exposed_top = area.y, exposed_right = right, exposed_bottom = bottom;
    } else {
      exposed_left = std::min(exposed_left, area.x), exposed_top = std::min(exposed_top, area.y);
      exposed_right = std::max(exposed_right, right), exposed_bottom = std::max(exposed_bottom, bottom);
    }
    if (exposed_count < kMostExposed) exposed[exposed_count] = {area.x, area.y, area.width, area.height};
    ++exposed_count;
  }
  // The last of a run (count 0) puts the run's rectangles back together.
  if (area.count == 0 && exposed_count > 0) {
    const DrawRect box = {exposed_left, exposed_top, exposed_right - exposed_left, exposed_bottom - exposed_top};
    copy_exposed(gdk_painter, box, exposed, exposed_count <= kMostExposed ? exposed_count : 1);
    exposed_count = 0;
    if (drawing_area != nullptr) hide_pointer(gtk_widget_get_window(drawing_area));
  }
  return inside ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

void take_exposes(GtkWidget* window, GtkWidget* area) {
  gdk_window_add_filter(gtk_widget_get_window(window), take_x_expose, window);
  // The box's map asked the toolkit to repaint the window's corner; the map's
  // own Expose, taken above, repaints it all.
  if (GdkRegion* asked_by_map = gdk_window_get_update_area(gtk_widget_get_window(area)))
    gdk_region_destroy(asked_by_map);
}

// The tick puts what it changed on the screen itself, once the frame is
// whole: the toolkit's redraw queue and the expose it leads to cost the client
// more than the frame.
const Painter& begin_frame(GtkWidget* window) {
  tick_window = window;
  asked_count = 0;
  return gdk_painter;
}

// The back buffer is as large as the window, so nothing beyond it is copied.
void end_frame(bool drawn) {
  if (drawn && backing_pixmap != nullptr) copy_asked(gdk_painter, asked, asked_count, buffer_width, buffer_height);
  asked_count = 0;
}
