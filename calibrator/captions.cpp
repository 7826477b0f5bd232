// Kivo's on-screen texts.
#include "captions.h"

#include <glib/gi18n.h>

#include "persons_locale.h"
#include "text_format.h"

std::string caption_for(const CalSession& run) {
  const InLocale persons_words(persons_locale());
  switch (run.refused) {
    case Refusal::kNoNewSample:
      return _("The panel sent no touch data: touch the target again.");
    case Refusal::kFarFromTarget:
      return _("That touch was far from the target: touch it again.");
    case Refusal::kNone:
      break;
  }
  if (!run.guide) return "";
  const int shown = (run.stage == Stage::kGliding ? run.glide_to : run.current_point) + 1;
  // TRANSLATORS: the number of the target now shown and the number of targets.
  return format(_("Touch the centre of the cross (%d of %d). Esc cancels."), shown, run.point_count);
}
