// kivo-calibrate: the menu's calibration. Runs Kivo through pkexec; after a
// stored calibration it hands over to kivo-verify, run as the desktop user,
// so the verdict is the last thing on the screen; when nothing was
// calibrated it says why in a dialog, where the person looks.
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "outcome.h"
#include "persons_locale.h"
#include "touch_window.h"

namespace {

struct Words {
  std::string primary, secondary;
};

Words words_for(const Decision& decision) {
  Words words;
  switch (decision.next) {
    case Next::kNoAgent:
      words.primary = _("The calibration could not start.");
      words.secondary =
          _("Kivo needs an administrator's permission, and pkexec could not ask for it: no "
            "authentication agent runs in this session, or this account may not calibrate.");
      break;
    case Next::kDismissed:
      words.primary = _("The calibration was not started.");
      words.secondary = _("The request for an administrator's password was dismissed.");
      break;
    case Next::kNotCalibrated:
      words.primary = _("Nothing was calibrated.");
      words.secondary = _("The touch screen keeps the calibration it had.");
      break;
    case Next::kCheck:
    case Next::kNothing:
      break;
  }
  // What the program itself said, untranslated, as a log would show it.
  if (!decision.line.empty()) words.secondary += "\n\n" + decision.line;
  return words;
}

// A dialog when there is a display, else the words on standard error. The
// line on standard error reads the same in every locale, as a log does; the
// dialog speaks the person's language.
void tell(const std::function<Words()>& say) {
  const Words logged = [&] {
    const InLocale c(c_locale());
    return say();
  }();
  fprintf(stderr, "kivo-calibrate: %s %s\n", logged.primary.c_str(), logged.secondary.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  const InLocale persons_words(persons_locale());
  const Words words = say();
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s",
                                             words.primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", words.secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kivo");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  use_kivo_translations();
  if (argc > 1) {
    const bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
    fputs(
        "usage: kivo-calibrate\n"
        "Calibrates the touch screen with Kivo through pkexec, then checks the result with kivo-verify.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  if (access(kPkexecProgram, X_OK) != 0) {
    const int error = errno;
    tell([&] {
      return Words{_("The calibration could not start."),
                   std::string(kPkexecProgram) + ": " + strerror(error) + _(" (the pkexec package runs Kivo as root)")};
    });
    return 1;
  }
  std::vector<std::string> command = {kPkexecProgram, kKivoProgram};
  for (const char* arg : kKivoArguments) command.push_back(arg);
  const ChildRun run = run_child(command);
  if (!run.started) {
    tell([&] { return Words{_("The calibration could not start."), std::string(kPkexecProgram) + ": " + run.why}; });
    return 1;
  }
  const Decision decision = decide(run.end, run.output);
  if (decision.next == Next::kNothing) return 0;
  if (decision.next != Next::kCheck) {
    tell([&] { return words_for(decision); });
    return 1;
  }
  // This process is the desktop user's, never root's: the check runs as that user.
  execl(kVerifyProgram, kVerifyProgram, static_cast<char*>(nullptr));
  const int error = errno;
  tell([&] {
    return Words{_("The calibration is stored, but the check could not start."),
                 std::string(kVerifyProgram) + ": " + strerror(error)};
  });
  return 1;
}
