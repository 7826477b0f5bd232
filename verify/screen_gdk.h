// The picture of a check with GDK and Pango: white, the crosses, a dot where
// each touch landed, and the prompt or the verdict sentence.
#pragma once

#include <gtk/gtk.h>

#include "check.h"

// Draws the part `exposed` (window pixels) of the run's picture into the
// drawing area's window. Check points are root positions, drawn wherever the
// window lies.
void draw_check_screen(GtkWidget* area, const VerifyRun& run, const GdkRectangle& exposed);
