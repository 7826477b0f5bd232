// Kivo's on-screen texts.
#include "captions.h"

#include <glib/gi18n.h>

#include "persons_locale.h"
#include "text_format.h"

// Gathers what the line depends on, so that draw_frame can compare it with the last frame's and
// call caption_text only after a change; the progress numbers are filled in only with guide, as
// they are read only then.
CaptionFacts caption_facts(const CalSession& run) {
  CaptionFacts facts;
  facts.refused = run.refused;
  facts.guide = run.options.guide;
  if (run.options.guide) {
    facts.shown = target_asked(run);
    facts.of = run.options.point_count;
  }
  return facts;
}

std::string caption_text(const CaptionFacts& facts) {
  // Named, so that it lives until the function returns and covers every lookup below.
  const InLocale persons_words(persons_locale());
  switch (facts.refused) {
    case Refusal::kNoNewSample:
      return _("The panel sent no touch data: touch the target again.");
    case Refusal::kFarFromTarget:
      return _("That touch was far from the target: touch it again.");
    case Refusal::kNone:
      break;
  }
  // On an empty text show_caption wipes the old line and draws none.
  if (!facts.guide) return "";
  // TRANSLATORS: the number of the target now shown and the number of targets.
  return format(_("Touch the centre of the cross (%d of %d). Esc cancels."), facts.shown, facts.of);
}

std::string caption_for(const CalSession& run) { return caption_text(caption_facts(run)); }
