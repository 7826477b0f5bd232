// Kivo's on-screen texts.
#include "captions.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <cstdarg>

namespace {

std::string formatted(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* text = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  std::string result = text;
  g_free(text);
  return result;
}

}  // namespace

std::string caption_for(const CalSession& run) {
  switch (run.refused) {
    case Refusal::kNoNewSample:
      return _("No touch reached the calibration: touch the target again.");
    case Refusal::kFarFromTarget:
      return _("That touch was far from the target: touch it again.");
    case Refusal::kNone:
      break;
  }
  if (!run.guide) return "";
  const int shown = run.current_point + (run.stage == Stage::kGliding ? 2 : 1);
  // TRANSLATORS: the number of the target now shown and the number of targets.
  return formatted(_("Touch the centre of the cross (%d of %d). Esc cancels."), shown, run.point_count);
}
