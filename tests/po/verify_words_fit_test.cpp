// Every language's texts on kivo-verify's screen, laid out by its own text
// code (fit_check_text over the one Sans layout) with the machine's fonts on
// a real Xvfb: at 800x480, 1024x768 and 3840x2160 each stays inside the
// monitor and clear of every cross, as the English one does. A table over
// (language, text, screen).
#include "words_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "screen_gdk.h"
#include "screen_texts.h"

namespace {

// kivo-verify: the longest prompt ("(9 of 9)") and both verdicts with the
// widest figures the monitor allows (an error across its diagonal).
TEST_F(WordsFit, KivoVerifysTextsStayInsideTheMonitorAndClearOfEveryCross) {
  std::vector<std::string> english;
  std::printf("%-6s %-10s %-8s %s\n", "lang", "screen", "text", "font px (5, 9 crosses)");
  for (const std::string& language : languages()) {
    speak(language);
    for (const Monitor& screen : kMonitors) {
      const TouchArea area{0, 0, screen.width, screen.height};
      const int diagonal_tenths =
          static_cast<int>(10 * std::hypot(static_cast<double>(screen.width), static_cast<double>(screen.height)));
      for (const char* kind : {"prompt", "good", "bad"}) {
        std::string sizes;
        for (int count : {5, 9}) {
          const std::vector<CheckPoint> crosses = layout_check_points(count, 0, 0, screen.width, screen.height);
          Verdict verdict;
          verdict.worst = count - 1;
          verdict.largest_tenths = diagonal_tenths;
          verdict.good = std::string(kind) == "good";
          verdict.limit = verdict.good ? 32767 : diagonal_tenths / 10 - 1;
          const bool prompt = std::string(kind) == "prompt";
          const std::string text = prompt ? prompt_text(count, count) : verdict_text(verdict);
          SCOPED_TRACE(language + ", \"" + text + "\", " + screen_name(screen) + ", " + std::to_string(count) +
                       " crosses");
          if (language == "C") {
            english.push_back(text);
          } else {
            EXPECT_EQ(std::count(english.begin(), english.end(), text), 0) << "not translated";
          }
          const CheckText which = prompt ? CheckText::kPrompt : CheckText::kVerdict;
          const std::optional<TextFit> fit = fit_check_text(widget, area, which, text, crosses);
          ASSERT_TRUE(fit) << "no size fits";
          const int left = (screen.width - fit->size.width) / 2;
          EXPECT_GE(left, 0);
          EXPECT_LE(left + fit->size.width, screen.width);
          EXPECT_GE(fit->top, 0);
          EXPECT_LE(fit->top + fit->size.height, screen.height);
          for (const CheckPoint& p : crosses) {
            EXPECT_TRUE(fit->top + fit->size.height - 1 <= p.y - kTextClearance || fit->top >= p.y + kTextClearance)
                << "the text (" << fit->top << ", " << fit->size.height << " high) comes near the cross at row "
                << p.y;
          }
          sizes += " " + std::to_string(fit->pixels);
        }
        std::printf("%-6s %-10s %-8s%s\n", language.c_str(), screen_name(screen).c_str(), kind, sizes.c_str());
      }
    }
  }
}

// The figure on the screen is written as the person's locale writes numbers,
// in any language; standard output and JSON keep the point.
TEST_F(WordsFit, TheVerdictsFigureFollowsThePersonsLocaleAndTheReportNever) {
  if (std::string(getenv("LANG")) != "de_DE.UTF-8") GTEST_SKIP() << "no locale with a decimal comma on this machine";
  const std::vector<CheckPoint> crosses = layout_check_points(5, 0, 0, 1024, 768);
  std::vector<CheckedTouch> touches;
  for (const CheckPoint& p : crosses) {
    const CheckPoint touch{p.x + 3, p.y + 2};
    touches.push_back({p, touch, error_tenths(p, touch)});
  }
  const Verdict verdict = judge(touches, 10);
  speak("de");
  EXPECT_EQ(verdict_text(verdict), "Gut: Jede Berührung lag höchstens 3,6 px daneben (Grenze 10 px).");
  speak("C");
  EXPECT_EQ(verdict_text(verdict), "Good: every touch landed within 3,6 px (limit 10 px).");
  EXPECT_NE(text_report(touches, verdict).find("largest error 3.6 px at point 1 (limit 10 px): good"),
            std::string::npos);
  EXPECT_NE(json_report(touches, verdict).find("\"largest\": {\"point\": 1, \"error\": 3.6}"), std::string::npos);
}

}  // namespace
