// The full-screen window on the touch monitor that Kivo and kivo-verify both
// show: which rectangle it covers, how it is placed, the hidden pointer, the
// warnings about where it lands, and the coloured drawing contexts both draw with.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "monitor_geometry.h"
#include "screen_rect.h"

// The part of the X screen the window covers.
using TouchArea = ScreenRect;

// The touch monitor's rectangle when RandR names one (asked over a connection
// of its own, only when the display has one X screen), otherwise the whole X
// screen of `window` from (0, 0). RandR's version line goes to standard
// output unless `quiet`. `missed`, when given, says whether the configured
// name matched no usable output although a rectangle was found. `outputs`,
// when given, receives the names of the RandR outputs that the rectangle's
// scan read, or nothing when no scan ran, for warn_if_xwayland.
TouchArea touch_area(GtkWidget* window, bool quiet = false, NameMissed* missed = nullptr,
                     std::optional<std::vector<std::string>>* outputs = nullptr);

// "<tag>warning: the X server is Xwayland (SIGN): X input drivers such as
// tavrix do not run under it, ..." on standard error when the toolkit's display
// is Xwayland; nothing on any other server. It costs a round trip, more when
// `outputs` (touch_area's) holds nothing and the outputs must be asked too, so
// Kivo tells it once its first frame is on its way.
void warn_if_xwayland(const char* tag, const std::optional<std::vector<std::string>>& outputs);

// The warning on standard error that the configured monitor was passed over:
// "<tag>warning: no output is named NAME; <doing> OUTPUT (X, Y, WxH) instead".
// The tag is the calling program's, its space included ("[Kivo] ").
void warn_of_missed_name(const char* tag, const char* doing, const NameMissed& missed,
                         const TouchArea& area);

// Keeps the window above the others and makes it cover `area`, full screen.
void cover_touch_area(GtkWidget* window, const TouchArea& area);

// Hides the pointer over `window` (a realized GDK window); cheap to call again.
void hide_pointer(GdkWindow* window);

// A drawing context for `drawable` (a window or a pixmap) that draws in this
// colour. The caller unrefs it.
GdkGC* new_gc(GdkDrawable* drawable, guint16 red, guint16 green, guint16 blue);

// A layout of `text` in Sans whose letters are `pixels` high, bold or not,
// for `widget`'s screen: the one text style of both programs. With a
// `wrap_width` above 0 the lines wrap at words within it and are centred.
// The caller unrefs it.
PangoLayout* sans_layout(GtkWidget* widget, const char* text, int pixels, bool bold, int wrap_width = 0);

// Kivo's and kivo-verify's texts come from the text domain "kivo", whose
// translations lie in share/locale beside the program's bin/.
void use_kivo_translations();
