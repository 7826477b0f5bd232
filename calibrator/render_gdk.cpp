// Draws the target mark into the back buffer with GDK and copies the buffer
// to the screen; the frame logic itself lives in animation.cpp.
#include "render_gdk.h"

#include "animation.h"
#include "session.h"

namespace {

GtkWidget* tick_window = nullptr;  // the top-level window of the running tick

GdkGC* gc_for(Pen pen) {
  switch (pen) {
    case Pen::kErase:
      return session.erase_gc;
    case Pen::kCross:
      return session.cross_gc;
    case Pen::kPulse:
      return session.pulse_gc;
  }
  return nullptr;
}

// Before the first configure there is nothing to draw into yet.
bool can_draw(Pen pen) { return session.backing_pixmap != nullptr && gc_for(pen) != nullptr; }

const Painter gdk_painter = {
    [] { return gtk_widget_get_window(tick_window) != nullptr; },
    [](Pen pen, const DrawPoint corners[3]) {
      if (!can_draw(pen)) return;
      GdkPoint points[3];
      for (int i = 0; i < 3; ++i) points[i] = {corners[i].x, corners[i].y};
      gdk_draw_polygon(session.backing_pixmap, gc_for(pen), TRUE, points, 3);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) gdk_draw_arc(session.backing_pixmap, gc_for(pen), FALSE, x, y, width, height, 0, 360 * 64);
    },
    [](Pen pen, int x, int y, int width, int height) {
      if (can_draw(pen)) gdk_draw_rectangle(session.backing_pixmap, gc_for(pen), TRUE, x, y, width, height);
    },
    [](int x, int y, int width, int height) { gtk_widget_queue_draw_area(tick_window, x, y, width, height); },
    [] { gtk_widget_queue_draw(tick_window); },
};

GdkGC* new_gc(GdkWindow* window, guint16 red, guint16 green, guint16 blue) {
  GdkGC* gc = gdk_gc_new(window);
  GdkColor colour = {0, red, green, blue};
  gdk_gc_set_rgb_fg_color(gc, &colour);
  return gc;
}

// A cursor whose mask shows no pixel, so the pointer is invisible over the
// targets. It is built once: building it anew on every frame made libXcursor
// search the cursor themes 13 times a second.
GdkCursor* blank_cursor() {
  static GdkCursor* cursor = nullptr;
  if (cursor == nullptr) {
    static const gchar blank_bits[32] = {};
    GdkBitmap* source = gdk_bitmap_create_from_data(nullptr, blank_bits, 16, 16);
    GdkBitmap* mask = gdk_bitmap_create_from_data(nullptr, blank_bits, 16, 16);
    GdkColor unseen = {0, 0, 0, 0};
    cursor = gdk_cursor_new_from_pixmap(source, mask, &unseen, &unseen, 8, 8);
    g_object_unref(source);
    g_object_unref(mask);
  }
  return cursor;
}

void release(GdkGC*& gc) {
  if (gc != nullptr) g_object_unref(gc);
  gc = nullptr;
}

}  // namespace

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);

  if (session.backing_pixmap != nullptr) g_object_unref(session.backing_pixmap);
  session.backing_pixmap = gdk_pixmap_new(window, allocation.width, allocation.height, -1);
  gdk_draw_rectangle(session.backing_pixmap, gtk_widget_get_style(widget)->white_gc, TRUE, 0, 0,
                     allocation.width, allocation.height);

  release(session.erase_gc);
  release(session.cross_gc);
  release(session.pulse_gc);
  session.erase_gc = new_gc(window, 0xffff, 0xffff, 0xffff);
  session.cross_gc = new_gc(window, 0xffff, 0, 0);
  session.pulse_gc = new_gc(window, 0, 0, 0xffff);
  return TRUE;
}

gboolean on_expose(GtkWidget* widget, GdkEventExpose*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (session.backing_pixmap != nullptr) {
    gdk_draw_drawable(window, gtk_widget_get_style(widget)->fg_gc[gtk_widget_get_state(widget)],
                      session.backing_pixmap, 0, 0, 0, 0, allocation.width, allocation.height);
  }

  gdk_window_set_cursor(window, blank_cursor());
  return FALSE;
}

gboolean draw_target_tick(gpointer window) {
  tick_window = GTK_WIDGET(window);
  return animation_tick(gdk_painter) ? TRUE : FALSE;
}
