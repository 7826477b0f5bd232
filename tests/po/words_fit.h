// What both fit tables share: a real Xvfb and the toolkit on it, the
// languages of po/LINGUAS with English first, and the person's numbers as in
// German when the machine has that locale ("3,6 px").
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "text_band.h"

struct Monitor {
  int width, height;
};
inline const Monitor kMonitors[] = {{800, 480}, {1024, 768}, {3840, 2160}};
std::string screen_name(const Monitor& screen);

// "C" first (English, the msgids themselves), then po/LINGUAS.
std::vector<std::string> languages();
// The words from now on are in this language.
void speak(const std::string& language);

class WordsFit : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Lends its screen's Pango context to the layouts.
  static GtkWidget* widget;
};

// The size of one line of Sans as Kivo lays it out (sans_layout).
TextSize measure_line(const char* text, int pixels);
