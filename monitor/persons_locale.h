// The words on the screen are the person's: their language and their way of
// writing numbers, as LC_ALL, LC_MESSAGES, LC_NUMERIC, LANG and LANGUAGE
// name them. What the programs print for scripts and logs (console lines,
// records, JSON) reads the same in every locale.
#pragma once

#include <locale.h>

// The person's locale, read from the environment once; the C locale when
// the environment names one that is not installed, so the words fall back
// to English.
locale_t persons_locale();

// The C locale.
locale_t c_locale();

// In place of the toolkit's setlocale(LC_ALL, "") (gtk_disable_setlocale()
// first), which warns on standard error of a locale that is not installed:
// the process takes only the person's character set, so the console keeps
// their bytes; its messages (gettext, strerror) and numbers stay C for every
// console line, and the screen's words take the person's within an InLocale.
void take_persons_character_set();

// While it lives, this thread's gettext, strerror and number formats follow
// `locale`.
class InLocale {
 public:
  explicit InLocale(locale_t locale) : previous_(uselocale(locale)) {}
  ~InLocale() { uselocale(previous_); }
  InLocale(const InLocale&) = delete;
  InLocale& operator=(const InLocale&) = delete;

 private:
  locale_t previous_;
};
