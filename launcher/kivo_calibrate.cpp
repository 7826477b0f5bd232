// kivo-calibrate: the menu's calibration. Runs Kivo through pkexec; after a
// stored calibration it runs kivo-verify as the desktop user and waits for
// its answer: what the person confirmed stays, anything else is taken back
// with txdat undo through pkexec. The last thing on the screen, a dialog,
// says what happened and what to do next.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check_answer.h"
#include "child_run.h"
#include "first_boot.h"
#include "launcher_status.h"
#include "outcome.h"
#include "persons_locale.h"
#include "screen_words.h"
#include "touch_window.h"

namespace {

constexpr char kUsage[] = "usage: kivo-calibrate [--if-uncalibrated]\n";

// A dialog when there is a display, and the words on standard error for the
// session's log either way. The log's line reads the same in every locale;
// the dialog speaks the person's language.
void tell(const std::function<Words()>& say) {
  const Words logged = [&] {
    const InLocale c(c_locale());
    return say();
  }();
  fprintf(stderr, "kivo-calibrate: %s %s\n", logged.primary.c_str(), logged.secondary.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  const InLocale persons_words(persons_locale());
  const Words words = say();
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, words.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                             GTK_BUTTONS_CLOSE, "%s", words.primary.c_str());
  if (!words.secondary.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", words.secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kivo");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

template <size_t N>
ChildRun run(const char* program, const char* const (&arguments)[N], bool through_pkexec) {
  std::vector<std::string> command;
  if (through_pkexec) command.push_back(kPkexecProgram);
  command.push_back(program);
  for (const char* argument : arguments) command.push_back(argument);
  return run_child(command);
}

// After a stored calibration: the check, then keep or take back.
int confirm_or_undo(const Decision& stored) {
  // This process is the desktop user's, never root's: the check runs as that user.
  const ChildRun verify = run(kVerifyProgram, kVerifyArguments, false);
  const CheckAnswer check = read_check_answer(verify.started, verify.end, verify.output);
  if (keeps_calibration(check)) {
    tell([&] { return words_for_kept(check); });
    return kExitKept;
  }
  if (!stored.previous_kept) {
    tell([&] { return words_for_nothing_before(check); });
    return kExitUnconfirmed;
  }
  const ChildRun undo_run = run(kTxdatProgram, kUndoArguments, true);
  UndoResult undo = judge_undo(undo_run.started, undo_run.end, undo_run.output);
  if (!undo_run.started) undo.line = std::string(kPkexecProgram) + ": " + undo_run.why;
  if (undo.end != UndoEnd::kUndone) {
    tell([&] { return words_for_undo_failed(check, undo); });
    return kExitUnconfirmed;
  }
  tell([&] { return words_for_taken_back(check); });
  return kExitNotCalibrated;
}

}  // namespace

int main(int argc, char** argv) {
  use_kivo_translations();
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    fputs(
        "Calibrates the touch screen with Kivo through pkexec, then checks it with kivo-verify;\n"
        "a calibration the check does not confirm is taken back with txdat undo.\n"
        "  --if-uncalibrated   only when the settings file is missing or holds the factory record\n",
        stdout);
    return kExitKept;
  }
  if (argc > 2 || (argc == 2 && strcmp(argv[1], "--if-uncalibrated") != 0)) {
    fputs(kUsage, stderr);
    return kExitUsage;
  }
  const bool if_uncalibrated = argc == 2;
  if (if_uncalibrated) {
    const CalibrationState state = calibration_state(kSettingsPath);
    if (state.state == Calibration::kDone) return kExitKept;
    if (state.state == Calibration::kUnknown) {
      fprintf(stderr, "kivo-calibrate: cannot read %s: %s; nothing calibrated\n", kSettingsPath, state.why.c_str());
      return kExitNotCalibrated;
    }
  }
  if (access(kPkexecProgram, X_OK) != 0) {
    const int error = errno;
    tell([&] { return words_for_no_pkexec(strerror(error)); });
    return kExitNotCalibrated;
  }
  const ChildRun kivo = run(kKivoProgram, kKivoArguments, true);
  if (!kivo.started) {
    tell([&] { return words_for_cannot_start(kPkexecProgram, kivo.why); });
    return kExitNotCalibrated;
  }
  const Decision decision = decide(kivo.end, kivo.output);
  if (decision.next == Next::kNothing) return kExitKept;
  if (decision.next != Next::kCheck) {
    tell([&] { return words_for_not_calibrated(decision); });
    return kExitNotCalibrated;
  }
  return confirm_or_undo(decision);
}
