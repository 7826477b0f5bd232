// What the launcher's dialog says. Each sentence is a text of its own for the
// translators; the program's line beneath stays untranslated, as a log shows it.
#include "screen_words.h"

#include <glib/gi18n.h>

#include <clocale>

#include "text_format.h"

namespace {

// Sentences joined, the empty ones left out.
std::string joined(std::initializer_list<std::string> sentences) {
  std::string text;
  for (const std::string& sentence : sentences) {
    if (sentence.empty()) continue;
    if (!text.empty()) text += " ";
    text += sentence;
  }
  return text;
}

// The program's own line, beneath the words.
std::string with_line(std::string text, const std::string& line) {
  if (!line.empty()) text += "\n\n" + line;
  return text;
}

// kivo-verify's figure as its JSON writes it ("3.6"), with the decimal sign
// of the locale the words are made in ("3,6" in German).
std::string shown_figure(const std::string& figure) {
  std::string shown = figure;
  const size_t point = shown.find('.');
  if (point != std::string::npos) shown.replace(point, 1, std::localeconv()->decimal_point);
  return shown;
}

std::string start_again() { return _("Start again from the menu."); }
std::string touch_each_target() { return _("Touch each target as it appears, then start again from the menu."); }

// Why pkexec ran nothing, for the person: Kivo, or the undo.
std::string refusal_cause(PkexecRefusal refusal, bool undo) {
  switch (refusal) {
    case PkexecRefusal::kDismissed:
      return _("The request for an administrator's password was dismissed.");
    case PkexecRefusal::kNoAgent:
      return _("No authentication agent runs in this session to ask for an administrator's password.");
    case PkexecRefusal::kNotAuthorized:
      return undo ? _("This account may not take a calibration back.")
                  : _("This account may not calibrate the touch screen.");
    case PkexecRefusal::kNoPolkit:
      return _("The polkit service, which gives this permission, is not running.");
    case PkexecRefusal::kOther:
    case PkexecRefusal::kNone:
      break;
  }
  return _("pkexec could not run the program.");
}

// What the person can do about it before starting again.
std::string refusal_next_step(PkexecRefusal refusal) {
  switch (refusal) {
    case PkexecRefusal::kDismissed:
      return start_again();
    case PkexecRefusal::kNoAgent:
    case PkexecRefusal::kNotAuthorized:
      return _("Ask your administrator, or set up the kiosk rule described in Kivo(1).");
    case PkexecRefusal::kNoPolkit:
      return _("Ask your administrator to start polkit.");
    case PkexecRefusal::kOther:
    case PkexecRefusal::kNone:
      break;
  }
  return _("Ask your administrator.");
}

// Why the check did not confirm the calibration.
std::string unconfirmed_reason(const CheckAnswer& check) {
  switch (check.end) {
    case CheckEnd::kCalibrateAgain:
      // TRANSLATORS: the number of the touch, its error with one decimal, the limit in pixels.
      return format(_("Touch %d landed %s px from its cross (limit %d px)."), check.worst,
                    shown_figure(check.largest).c_str(), check.limit);
    case CheckEnd::kIdle:
      return _("Nobody touched the crosses of the check.");
    case CheckEnd::kStopped:
      return _("The check ended before the last cross.");
    case CheckEnd::kNoAnswer:
    case CheckEnd::kGood:
    case CheckEnd::kEscape:
      break;
  }
  return _("The check could not run.");
}

std::string unconfirmed_next_step(const CheckAnswer& check) {
  return check.end == CheckEnd::kIdle ? touch_each_target() : start_again();
}

// The check's last line, when it gave no answer of its own.
std::string check_line(const CheckAnswer& check) { return check.end == CheckEnd::kNoAnswer ? check.line : ""; }

}  // namespace

Words words_for_not_calibrated(const Decision& decision) {
  Words words;
  switch (decision.next) {
    case Next::kRefused:
      words.primary = decision.refusal == PkexecRefusal::kDismissed ? _("The calibration was not started.")
                                                                    : _("The calibration could not start.");
      words.secondary = joined({refusal_cause(decision.refusal, false), refusal_next_step(decision.refusal)});
      break;
    case Next::kBusy:
      words.primary = _("Nothing was calibrated.");
      words.secondary = joined({_("Another calibration is running."), _("Try again when it has ended.")});
      break;
    case Next::kIdle:
      words.primary = _("Nothing was calibrated.");
      words.secondary = joined({_("No target was touched for too long."), touch_each_target()});
      break;
    case Next::kNotCalibrated:
    case Next::kCheck:
    case Next::kNothing:
      words.primary = _("Nothing was calibrated.");
      words.secondary = joined({_("The touch screen keeps the calibration it had."), start_again()});
      break;
  }
  words.secondary = with_line(words.secondary, decision.line);
  return words;
}

Words words_for_cannot_start(const std::string& program, const std::string& why) {
  Words words;
  words.primary = _("The calibration could not start.");
  words.secondary = with_line(_("Ask your administrator."), program + ": " + why);
  return words;
}

Words words_for_no_pkexec(const std::string& why) {
  Words words;
  words.primary = _("The calibration could not start.");
  words.secondary =
      with_line(joined({_("pkexec, which runs Kivo as root, is not installed."), _("Ask your administrator.")}),
                std::string(kPkexecProgram) + ": " + why);
  return words;
}

Words words_for_kept(const CheckAnswer& check) {
  Words words;
  words.warning = false;
  if (check.end == CheckEnd::kGood) {
    // TRANSLATORS: %s is the largest error with one decimal, in pixels.
    words.primary = format(_("Kept: every touch landed within %s px"), shown_figure(check.largest).c_str());
  } else {
    words.primary = _("The new calibration is kept.");
    words.secondary = _("The check was stopped with Escape.");
  }
  return words;
}

Words words_for_nothing_before(const CheckAnswer& check) {
  Words words;
  words.primary = _("The new calibration is kept.");
  words.secondary =
      with_line(joined({unconfirmed_reason(check), _("There is no calibration from before to go back to."),
                        _("If touches miss, calibrate again from the menu.")}),
                check_line(check));
  return words;
}

Words words_for_taken_back(const CheckAnswer& check) {
  Words words;
  words.warning = false;
  words.primary = _("The new calibration was taken back; the one from before is restored.");
  words.secondary = with_line(joined({unconfirmed_reason(check), unconfirmed_next_step(check)}), check_line(check));
  return words;
}

Words words_for_undo_failed(const CheckAnswer& check, const UndoResult& undo) {
  Words words;
  words.primary = _("The new calibration could not be taken back.");
  const std::string cause = undo.end == UndoEnd::kRefused ? refusal_cause(undo.refusal, true)
                                                          : _("txdat undo did not put the one from before back.");
  words.secondary =
      with_line(joined({unconfirmed_reason(check), cause, _("To go back, run txdat undo as root.")}), undo.line);
  return words;
}
