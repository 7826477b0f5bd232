// The person's locale for the screen's words, and C for everything else.
#include "persons_locale.h"

locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

locale_t persons_locale() {
  static const locale_t person = [] {
    const locale_t named = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    return named != static_cast<locale_t>(0) ? named : c_locale();
  }();
  return person;
}

void take_persons_character_set() { setlocale(LC_CTYPE, ""); }
