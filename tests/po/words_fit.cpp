// The shared start of the fit tables.
#include "words_fit.h"

#include <libintl.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "files.h"
#include "touch_window.h"
#include "xorg_dummy.h"

// Under LeakSanitizer: Pango keeps fontconfig's patterns for every size and
// weight it was asked for, some made on a thread of its own, out of the
// sanitizer's sight until the process ends. The toolkit's caches are not
// what these tables judge; the programs' own runs are judged end to end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

TempDir* dir = nullptr;
pid_t server = -1;
std::string failure;

}  // namespace

GtkWidget* WordsFit::widget = nullptr;

std::string screen_name(const Monitor& screen) {
  return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

std::vector<std::string> languages() {
  std::vector<std::string> names = {"C"};
  std::ifstream linguas(KIVO_LINGUAS);
  std::string line;
  while (std::getline(linguas, line)) {
    line = line.substr(0, line.find('#'));
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }), line.end());
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// gettext reads LANGUAGE at each call; textdomain() drops what it remembered.
void speak(const std::string& language) {
  setenv("LANGUAGE", language.c_str(), 1);
  textdomain("kivo");
}

void WordsFit::SetUpTestSuite() {
  const std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) return;
  dir = new TempDir;
  std::string display_name, why;
  if (!start_x_server({xvfb, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, *dir / "Xvfb.out", &server,
                      &display_name, &why)) {
    failure = why;
    return;
  }
  setenv("DISPLAY", display_name.c_str(), 1);
  unsetenv("LC_ALL"), unsetenv("LC_MESSAGES"), unsetenv("LC_NUMERIC");
  const locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  setenv("LANG", comma != static_cast<locale_t>(0) ? "de_DE.UTF-8" : "C.UTF-8", 1);
  if (comma != static_cast<locale_t>(0)) freelocale(comma);
  int argc = 1;
  char name[] = "words_fit";
  char* args[] = {name, nullptr};
  char** argv = args;
  if (!gtk_init_check(&argc, &argv)) {
    failure = "gtk_init_check failed on " + display_name;
    return;
  }
  bindtextdomain("kivo", KIVO_LOCALE_DIR);
  bind_textdomain_codeset("kivo", "UTF-8");
  widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
}

void WordsFit::TearDownTestSuite() {
  if (server > 0) stop_x_server(&server);
  delete dir;
  dir = nullptr;
}

void WordsFit::SetUp() {
  if (server <= 0 && failure.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(failure.empty()) << failure;
}

TextSize measure_line(const char* text, int pixels) {
  PangoLayout* layout = sans_layout(WordsFit::widget, text, pixels, false);
  TextSize size;
  pango_layout_get_pixel_size(layout, &size.width, &size.height);
  g_object_unref(layout);
  return size;
}
