// The GDK side of the picture: back buffer and drawing contexts (the coloured
// drawing contexts come from touch_window.h) and the painter a tick draws its
// frame with; the hidden pointer comes from touch_window.h too.
#pragma once

#include <gtk/gtk.h>

#include "animation.h"

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data);
// From the shown `window` on, puts back what the window system uncovers of it
// (the drawing area `area` fills it from its corner) as X reports it; on_expose
// still takes the toolkit's own exposes.
void take_exposes(GtkWidget* window, GtkWidget* area);
// The painter of one tick's frame; `window` is the top-level window.
const Painter& begin_frame(GtkWidget* window);
// Puts on the screen what the frame changed, when it drew one.
void end_frame(bool drawn);
