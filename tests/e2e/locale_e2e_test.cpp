// Kivo and kivo-verify in the person's language, installed as a package
// installs them (bin/ beside share/locale/) inside the private /etc: the
// translated line shows on the screen and is told from the English one by its
// pixels; the C locale and one that is not installed show the English line
// pixel for pixel; and what scripts read (console lines, the record, JSON)
// is the same byte for byte in every locale.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

constexpr char kVerify[] = KIVO_VERIFY_PROGRAM;
constexpr char kBuiltLocales[] = KIVO_BUILT_LOCALES;

// The person's locale, and nothing else of the test's: LANGUAGE would choose
// a language of its own.
std::map<std::string, std::string> persons_env(const std::string& lang) {
  return {{"LANG", lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LC_NUMERIC", ""}, {"LANGUAGE", ""}};
}

// The pixels of one colour class on the screen, as one comparable text.
struct Ink {
  int count = 0;
  int top = 1 << 30, bottom = -1;
  std::string pixels;
  bool operator==(const Ink& other) const { return pixels == other.pixels; }
};
std::ostream& operator<<(std::ostream& out, const Ink& ink) {
  return out << ink.count << " pixels in rows " << ink.top << " to " << ink.bottom;
}

template <typename Belongs>
Ink ink_of(const Image& screen, Belongs belongs) {
  Ink ink;
  for (int y = screen.y0; y < screen.y0 + screen.height; ++y) {
    for (int x = screen.x0; x < screen.x0 + screen.width; ++x) {
      const uint32_t colour = screen.at(x, y);
      if (!belongs(colour)) continue;
      ++ink.count;
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      ink.pixels += std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(colour) + " ";
    }
  }
  return ink;
}

// Kivo's line is black on white; the mark is pure red and blue.
bool kivo_text(uint32_t colour) { return colour != kWhite && colour != kRed && colour != kBlue; }
// kivo-verify's verdict is green or dark red; the crosses are black, the dots red.
bool verify_text(uint32_t colour) { return colour != kWhite && colour != kBlack && colour != kRed; }

// The ink once two grabs in a row agree on it and it holds more than `least` pixels.
template <typename Belongs>
Ink steady_ink(Display* display, Belongs belongs, int least) {
  Ink ink;
  wait_until(
      [&] {
        const Ink now = ink_of(grab_screen(display), belongs);
        const bool steady = now.count > least && now == ink;
        ink = now;
        return steady;
      },
      Millis(8000), Millis(50));
  return ink;
}

struct Seen {
  Ink ink;
  Finished done;
};

// The translated run's words on the screen are not the English ones, the
// unknown locale's are the English ones pixel for pixel, and all three print
// the same bytes and end alike.
void expect_spoken(const Seen& english, const Seen& translated, const Seen& unknown, int least) {
  ASSERT_GT(english.ink.count, least) << "no English words: " << english.ink;
  ASSERT_GT(translated.ink.count, least) << "no translated words: " << translated.ink;
  EXPECT_FALSE(translated.ink == english.ink) << "the translated screen shows the English words";
  EXPECT_EQ(unknown.ink, english.ink) << "an unknown locale does not fall back to English";
  for (const Seen* seen : {&translated, &unknown}) {
    EXPECT_EQ(seen->done.status, english.done.status);
    EXPECT_EQ(seen->done.out, english.done.out);
    EXPECT_EQ(seen->done.err, english.done.err);
  }
}

class Locales : public KivoTest {
 protected:
  void SetUp() override {
    KivoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The programs find their translations in ../share/locale beside bin/.
    const std::string prefix = scratch() + "/prefix";
    ASSERT_TRUE(make_dirs(prefix + "/bin") && make_dirs(prefix + "/share"));
    const Finished copied = run_tool({"cp", "-R", kKivo, kVerify, prefix + "/bin/"}, "", scratch() + "/cp-bin");
    const Finished locales = run_tool({"cp", "-R", kBuiltLocales, prefix + "/share/locale"}, "", scratch() + "/cp-mo");
    ASSERT_TRUE(copied.exited && copied.status == 0) << copied.err;
    ASSERT_TRUE(locales.exited && locales.status == 0) << locales.err;
    kivo_program_ = prefix + "/bin/Kivo";
    verify_program_ = prefix + "/bin/kivo-verify";
    ASSERT_NO_FATAL_FAILURE(start_x());
  }

  // Kivo --guide 9 at its first target, its line, then Escape.
  Seen guide_line(const std::string& lang) {
    Seen seen;
    remove_tree(kTavrixDir);
    store_default_settings(sealed_record(recognisable_record()));
    launch({"--guide", "9"}, persons_env(lang));
    const Point first = shown_targets(9)[0];
    EXPECT_TRUE(wait_first_frame(first) && wait_resting(first)) << "the first target never showed";
    seen.ink = steady_ink(display(), kivo_text, 100);
    EXPECT_TRUE(press_key(display_name(), "Escape"));
    seen.done = finish_kivo();
    EXPECT_TRUE(seen.done.exited) << seen.done.err;
    return seen;
  }

  // A whole calibration of four targets from a fresh driver directory, with
  // an update tool that cannot be executed, so a reason from the C library
  // ends the console.
  Finished calibration(const std::string& lang, const std::string& before) {
    remove_tree(kTavrixDir);
    EXPECT_TRUE(make_dirs(kTavrixDir, 0775));
    EXPECT_TRUE(write_file(kDefaultSettings, before, 0644));
    EXPECT_TRUE(write_file(kUpdateTool, "#!/bin/sh\nexit 0\n", 0644));
    launch({"--guide", "4"}, persons_env(lang));
    const std::vector<Sample> samples = distinct_samples(4, 2);
    touch_all(shown_targets(4), samples);
    const Finished done = finish_kivo();
    expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
    return done;
  }

  // kivo-verify --json with every touch 3 px right of and 2 px below its
  // cross (3.6 px off), its verdict, then a touch that closes it.
  Seen verdict(const std::string& lang) {
    std::map<std::string, std::string> env = persons_env(lang);
    env["DISPLAY"] = display_name();
    env["NO_AT_BRIDGE"] = "1";
    Child verify({verify_program_, "--json"}, env, scratch() + "/verify-" + lang);
    const std::vector<Point> crosses = {{256, 192}, {768, 192}, {768, 576}, {256, 576}, {512, 384}};
    for (size_t k = 0; k < crosses.size(); ++k) {
      // The cross's arm, clear of the dot the touch before left, on the
      // window's white (the root window's pattern holds black pixels too).
      const Point arm{crosses[k].x - 15, crosses[k].y};
      EXPECT_TRUE(wait_until(
          [&] {
            return pixel(display(), arm.x, arm.y) == kBlack && pixel(display(), arm.x - 10, arm.y) == kWhite &&
                   area_white(display(), arm.x, arm.y - 10, 4);
          },
          Millis(k == 0 ? 15000 : 5000)))
          << "cross " << k + 1 << " never showed";
      EXPECT_TRUE(click(display_name(), crosses[k].x + 3, crosses[k].y + 2));
    }
    Seen seen;
    seen.ink = steady_ink(display(), verify_text, 300);
    EXPECT_TRUE(click(display_name(), 10, 10));
    seen.done = verify.finish(Millis(5000));
    EXPECT_TRUE(seen.done.exited) << seen.done.err;
    return seen;
  }

  std::string verify_program_;
};

// Kivo --guide 9 under LANG=de_DE.UTF-8 shows the German line; under C, and
// under a locale the machine does not have, the English one.
TEST_F(Locales, KivosGuideSpeaksThePersonsLanguageAndEnglishOtherwise) {
  const Seen english = guide_line("C");
  const Seen german = guide_line("de_DE.UTF-8");
  const Seen unknown = guide_line("zz_ZZ.UTF-8");
  expect_spoken(english, german, unknown, 100);
  EXPECT_LT(german.ink.bottom - german.ink.top, kScreenHeight / 4) << "not one line: " << german.ink;
}

// The console and the record of a German calibration are the English ones,
// the C library's reason too.
TEST_F(Locales, ConsoleLinesAndTheRecordReadTheSameInEveryLocale) {
  const std::string before = sealed_record(recognisable_record());
  const Finished english = calibration("C", before);
  const Finished german = calibration("de_DE.UTF-8", before);
  ASSERT_TRUE(english.exited && german.exited) << english.err << german.err;
  EXPECT_NE(english.out.find("[Kivo] calibration stored in /etc/tavrix/tavrix.dat\n"), std::string::npos)
      << english.out;
  EXPECT_EQ(english.err, "[Kivo] cannot run /usr/sbin/tx-update: Permission denied\n");
  EXPECT_EQ(german.status, english.status);
  EXPECT_EQ(german.out, english.out);
  EXPECT_EQ(german.err, english.err);
}

// kivo-verify under LANG=fr_FR.UTF-8 shows the French verdict ("3,6 px");
// its JSON is the English run's, with "3.6".
TEST_F(Locales, KivoVerifysVerdictSpeaksThePersonsLanguageAndItsJsonDoesNot) {
  const Seen english = verdict("C");
  const Seen french = verdict("fr_FR.UTF-8");
  const Seen unknown = verdict("zz_ZZ.UTF-8");
  expect_spoken(english, french, unknown, 300);
  EXPECT_EQ(english.done.status, 0);
  EXPECT_EQ(english.done.err, "");
  EXPECT_NE(english.done.out.find("\"largest\": {\"point\": 1, \"error\": 3.6}"), std::string::npos)
      << english.done.out;
}

}  // namespace
}  // namespace e2e
