// kivo-verify's on-screen texts, through gettext.
#include "screen_texts.h"

#include <glib/gi18n.h>

#include <clocale>

#include "persons_locale.h"
#include "report.h"
#include "text_format.h"

std::string prompt_text(int shown, int count) {
  const InLocale persons_words(persons_locale());
  // TRANSLATORS: the number of the cross now shown and the number of crosses.
  return format(_("Touch the centre of the cross (%d of %d). Esc stops."), shown, count);
}

std::string verdict_text(const Verdict& verdict) {
  const InLocale persons_words(persons_locale());
  const std::string largest = tenths_text(verdict.largest_tenths, std::localeconv()->decimal_point);
  if (verdict.good) {
    // TRANSLATORS: %s is the largest error with one decimal, %d the limit in whole pixels.
    return format(_("Good: every touch landed within %s px (limit %d px)."), largest.c_str(), verdict.limit);
  }
  // TRANSLATORS: the number of the touch, its error with one decimal, the limit in pixels.
  return format(_("Touch %d landed %s px from its cross (limit %d px): calibrate again with Kivo."), verdict.worst + 1,
                largest.c_str(), verdict.limit);
}
