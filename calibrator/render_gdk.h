// The GDK side of the picture: back buffer, drawing contexts and the
// animation timer routine; the hidden pointer and the coloured drawing
// contexts come from touch_window.h.
#pragma once

#include <gtk/gtk.h>

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data);
// The 75 ms timer routine; `window` is the top-level window.
gboolean draw_target_tick(gpointer window);
