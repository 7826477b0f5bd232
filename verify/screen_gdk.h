// The picture of a check with GDK and Pango: white, the crosses, a dot where
// each touch landed, and the prompt or the verdict sentence.
#pragma once

#include <gtk/gtk.h>

#include "check.h"
#include "touch_window.h"

// Draws the whole picture of the run into `picture`, a pixmap the size of
// `area`, whose top-left corner shows the root position (area.x, area.y).
// `widget` lends its Pango context.
void draw_check_screen(GdkDrawable* picture, GtkWidget* widget, const VerifyRun& run,
                       const TouchArea& area);
