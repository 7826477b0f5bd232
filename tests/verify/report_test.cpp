// What kivo-verify prints: the text lines, the JSON with the same facts, and
// the line of a stopped run.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "report.h"

namespace {

// Checks the exact wording that the report functions give for a run of five points.
// run_with_touch_2_off_by_40 builds the touches for a 1024x768 area, and the text, JSON and locale
// tests pass them through judge with a limit before they compare the output. Two more tests call
// tenths_text and stop_message on their own. The locale belongs to the whole process, so the test
// that changes it sets it back to C.
std::vector<CheckedTouch> run_with_touch_2_off_by_40() {
  std::vector<CheckedTouch> touches;
  const std::vector<CheckPoint> crosses = layout_check_points(5, 0, 0, 1024, 768);
  for (size_t i = 0; i < crosses.size(); ++i) {
    CheckPoint touch = crosses[i];
    // Index 1 is point 2 in the reports, which count from 1; its error is 400 tenths.
    if (i == 1) touch.x += 40;
    // One pixel off each way is 1.414 pixels, held as 14 tenths and printed as 1.4.
    if (i == 4) touch = {touch.x + 1, touch.y - 1};
    touches.push_back({crosses[i], touch, error_tenths(crosses[i], touch)});
  }
  return touches;
}

TEST(Report, TenthsPrintWithOneDecimal) {
  // -5 is the case where plain division loses the sign, as -5 / 10 is 0.
  const std::pair<int32_t, const char*> cases[] = {{0, "0.0"}, {14, "1.4"}, {400, "40.0"},
                                                   {21270, "2127.0"}, {-5, "-0.5"}};
  for (const auto& [tenths, text] : cases) EXPECT_EQ(tenths_text(tenths), text);
}

TEST(Report, TextLinesNameEveryPointAndTheVerdict) {
  const std::vector<CheckedTouch> touches = run_with_touch_2_off_by_40();
  EXPECT_EQ(text_report(touches, judge(touches, 10)),
            "point 1: cross (256, 192), touch (256, 192), off by 0.0 px\n"
            "point 2: cross (768, 192), touch (808, 192), off by 40.0 px\n"
            "point 3: cross (768, 576), touch (768, 576), off by 0.0 px\n"
            "point 4: cross (256, 576), touch (256, 576), off by 0.0 px\n"
            "point 5: cross (512, 384), touch (513, 383), off by 1.4 px\n"
            "largest error 40.0 px at point 2 (limit 10 px): calibrate again\n");
  // The same touches pass under a limit of 50, since 40.0 is within it; rfind cuts the report down
  // to its verdict line.
  EXPECT_EQ(text_report(touches, judge(touches, 50)).substr(text_report(touches, judge(touches, 50)).rfind("largest")),
            "largest error 40.0 px at point 2 (limit 50 px): good\n");
}

TEST(Report, JsonHoldsTheSameFacts) {
  const std::vector<CheckedTouch> touches = run_with_touch_2_off_by_40();
  EXPECT_EQ(json_report(touches, judge(touches, 10)),
            "{\"points\": [{\"cross\": [256, 192], \"touch\": [256, 192], \"error\": 0.0}, "
            "{\"cross\": [768, 192], \"touch\": [808, 192], \"error\": 40.0}, "
            "{\"cross\": [768, 576], \"touch\": [768, 576], \"error\": 0.0}, "
            "{\"cross\": [256, 576], \"touch\": [256, 576], \"error\": 0.0}, "
            "{\"cross\": [512, 384], \"touch\": [513, 383], \"error\": 1.4}], "
            "\"largest\": {\"point\": 2, \"error\": 40.0}, \"limit\": 10, \"verdict\": \"calibrate again\"}\n");
}

TEST(Report, NumbersIgnoreTheLocale) {
  // Only a locale with a decimal comma can show a slip; C.UTF-8 writes a dot.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || std::string(localeconv()->decimal_point) != ",") {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no locale with a decimal comma on this machine: tools/install-deps.sh test generates de_DE.UTF-8";
  }
  const std::vector<CheckedTouch> touches = run_with_touch_2_off_by_40();
  const std::string json = json_report(touches, judge(touches, 10));
  // The locale goes back before the check, so neither a failure message nor a later test runs
  // under the decimal comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(json.find("\"error\": 1.4}"), std::string::npos) << json;
}

TEST(Report, AStoppedRunSaysWhyAndWhere) {
  // The second argument counts the points already done, so 1 means stopped at point 2. The last
  // one, the timeout in seconds, shows only in the idle message.
  EXPECT_EQ(stop_message(StopReason::kEscape, 1, 5, 30), "kivo-verify: stopped by Escape at point 2 of 5; nothing judged\n");
  EXPECT_EQ(stop_message(StopReason::kWindowClosed, 0, 9, 30),
            "kivo-verify: the window was closed at point 1 of 9; nothing judged\n");
  EXPECT_EQ(stop_message(StopReason::kIdle, 0, 5, 2), "kivo-verify: no touch for 2 s at point 1 of 5; nothing judged\n");
  EXPECT_EQ(stop_message(StopReason::kSignal, 4, 5, 30),
            "kivo-verify: stopped by a signal at point 5 of 5; nothing judged\n");
}

}  // namespace
