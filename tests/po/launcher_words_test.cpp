// The launcher's words made twice, as its dialog does: in the person's
// locale for the dialog (German words, "3,2 px") and in C for the log's line
// (the English words, "3.2 px"), from the built translations.
#include <gtest/gtest.h>

#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <string>

#include "persons_locale.h"
#include "screen_words.h"

namespace {

TEST(LauncherWords, TheDialogSpeaksThePersonsLanguageAndTheLogReadsTheSameInEveryLocale) {
  const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0)) GTEST_SKIP() << "no German locale on this machine";
  freelocale(german);
  unsetenv("LC_ALL"), unsetenv("LC_MESSAGES"), unsetenv("LC_NUMERIC"), unsetenv("LANGUAGE");
  setenv("LANG", "de_DE.UTF-8", 1);  // before persons_locale() reads it, once
  bindtextdomain("kivo", KIVO_LOCALE_DIR);
  bind_textdomain_codeset("kivo", "UTF-8");
  textdomain("kivo");

  CheckAnswer good;
  good.end = CheckEnd::kGood;
  good.largest = "3.2";
  good.worst = 2;
  good.limit = 10;
  Decision busy;
  busy.next = Next::kBusy;
  busy.line = "[Kivo] another calibration is running";
  {
    const InLocale dialog(persons_locale());
    EXPECT_EQ(words_for_kept(good).primary, "Behalten: Jede Berührung lag höchstens 3,2 px daneben");
    const Words words = words_for_not_calibrated(busy);
    EXPECT_EQ(words.primary, "Es wurde nichts kalibriert.");
    EXPECT_EQ(words.secondary,
              "Es läuft bereits eine andere Kalibrierung. Versuchen Sie es erneut, wenn sie beendet ist.\n\n"
              "[Kivo] another calibration is running");
  }
  {
    const InLocale log(c_locale());
    EXPECT_EQ(words_for_kept(good).primary, "Kept: every touch landed within 3.2 px");
    EXPECT_EQ(words_for_not_calibrated(busy).primary, "Nothing was calibrated.");
  }
}

}  // namespace
