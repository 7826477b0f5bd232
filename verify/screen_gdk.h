// The picture of a check with GDK and Pango: white, the crosses, a dot where
// each touch landed, and the prompt or the verdict sentence.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "text_band.h"
#include "touch_window.h"

// Draws the whole picture of the run into `picture`, a pixmap the size of
// `area`, whose top-left corner shows the root position (area.x, area.y).
// `widget` lends its Pango context.
void draw_check_screen(GdkDrawable* picture, GtkWidget* widget, const VerifyRun& run,
                       const TouchArea& area);

// The two texts of a check: the prompt above the crosses, the bold verdict
// in the band nearest the middle.
enum class CheckText { kPrompt, kVerdict };

// The size a text of this kind starts from on `area`; it grows with the monitor.
int check_text_pixels(const TouchArea& area, CheckText which);

// Where draw_check_screen puts `text` on `area` (the crosses in the area's
// own pixels) and at what size: wrapped within the area's width less its
// margins, clear of every cross by kTextClearance, shrunk when it must be.
// Nothing when it fits at no size.
std::optional<TextFit> fit_check_text(GtkWidget* widget, const TouchArea& area, CheckText which,
                                      const std::string& text, const std::vector<CheckPoint>& crosses);
