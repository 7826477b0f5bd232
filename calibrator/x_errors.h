// What ends Kivo when the X server refuses one of its requests.
#pragma once

#include <gtk/gtk.h>

struct XErrorEnds {
  // The window was destroyed by another client before Kivo read the news.
  void (*window_gone)();
  // Any other refusal, which the toolkit ends the process on: called just
  // before the toolkit's report and exit; returns the exit status to end
  // with should the toolkit not end it.
  int (*refused)();
};

// Puts Kivo's handler in front of the toolkit's for the errors no toolkit
// trap takes; `window` is Kivo's top-level window.
void watch_x_errors(GtkWidget* window, XErrorEnds ends);
