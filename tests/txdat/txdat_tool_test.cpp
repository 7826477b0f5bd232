// txdat, the settings file on the command line: the fit that judges a stored
// calibration, and the show/check commands run as the user runs them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fit.h"
#include "files.h"
#include "txdat.h"

namespace {

// A panel whose raw units relate to pixels by a known affine map, rounded as
// the controller would report them.
SettingsRecord synthetic_record(int points, int width, int height, int moved, double dx, double dy) {
  SettingsRecord record;
  // No CRC is computed here, so it stays 0, as do the slots past `points`.
  memset(&record, 0, sizeof record);
  record.point_mode = static_cast<uint8_t>(points);
  std::vector<int> x, y;
  record_order_targets(points, width, height, x, y);
  for (int i = 0; i < points; ++i) {
    // The shift is added in pixels before the map, to one record slot only. A `moved` of -1
    // matches no slot and gives a sound calibration.
    const double px = x[i] + (i == moved ? dx : 0), py = y[i] + (i == moved ? dy : 0);
    // Pixel (100, 200) becomes raw x 370 + 50 + 150 = 570 and raw y -12 + 980 + 400 = 1368. The
    // offset of 400 keeps y positive: at pixel x 1920 the cross term takes off only about 230, so
    // the cast to uint16_t does not wrap.
    record.points[i].x = store_le16(static_cast<uint16_t>(std::lround(3.7 * px + 0.25 * py + 150)));
    record.points[i].y = store_le16(static_cast<uint16_t>(std::lround(-0.12 * px + 4.9 * py + 400)));
  }
  return record;
}

TEST(Fit, RecoversTheMapOfAGoodCalibration) {
  for (int points : {4, 9, 16, 25}) {
    const CalibrationFit fit = fit_calibration(synthetic_record(points, 1024, 768, -1, 0, 0), 1024, 768, 10);
    ASSERT_TRUE(fit.solved) << points;
    // The inverse of the synthetic map: pixel = M^-1 (raw - t).
    const double det = 3.7 * 4.9 - 0.25 * -0.12;
    // det is 18.13 + 0.03 = 18.16, so a is about 0.2698, b -0.0138, d 0.0066 and e 0.2037. The
    // cross terms change sign in the inverse, which is why d is positive.
    EXPECT_NEAR(fit.map.a, 4.9 / det, 1e-3);
    EXPECT_NEAR(fit.map.b, -0.25 / det, 1e-3);
    EXPECT_NEAR(fit.map.d, 0.12 / det, 1e-3);
    EXPECT_NEAR(fit.map.e, 3.7 / det, 1e-3);
    for (const PointFit& p : fit.points) {
      // Rounding to whole raw units shifts a point by less than 0.2 pixel, so half a pixel leaves
      // room for that and little else.
      EXPECT_LT(p.residual, 0.5) << points;
      EXPECT_FALSE(p.suspect) << points;
    }
  }
}

TEST(Fit, FlagsThePointThatWasTouchedThirtyPixelsOffAndOnlyIt) {
  // The diagonal shift is 30 pixels long as well: 21.2 times the square root of 2 is about 29.98.
  const std::pair<double, double> directions[] = {{30, 0}, {0, -30}, {21.2, 21.2}};
  // Four points are not in this list: leaving one out leaves three, which an affine map fits
  // exactly, so the agreement of the rest cannot single out the wrong one.
  for (int points : {9, 16, 25}) {
    for (int moved = 0; moved < points; ++moved) {
      for (const auto& [dx, dy] : directions) {
        SCOPED_TRACE(testing::Message() << points << " points, point " << moved << " moved " << dx << "," << dy);
        const CalibrationFit fit = fit_calibration(synthetic_record(points, 1920, 1080, moved, dx, dy), 1920, 1080, 10);
        ASSERT_TRUE(fit.solved);
        // The suspect is left out of the final fit, so its error does not bend the map that the
        // other points are measured against.
        EXPECT_EQ(fit.points_fitted, points - 1);
        for (int i = 0; i < points; ++i) EXPECT_EQ(fit.points[i].suspect, i == moved) << "point " << i;
      }
    }
  }
}

// Half as far off, a corner no longer stands out of a fit that keeps it: only
// setting aside the point whose removal leaves the others agreeing best finds it.
TEST(Fit, FlagsACornerTouchedFifteenPixelsOffAndFitsWithoutIt) {
  // On an even 3 by 3 grid, a least-squares fit that keeps a corner follows 4/9 of its shift. Of
  // 15 pixels only about 8.3 would remain as its residual, below the 10 passed here; of 30 pixels,
  // about 16.7 would.
  const CalibrationFit fit = fit_calibration(synthetic_record(9, 1920, 1080, 0, 15, 0), 1920, 1080, 10);
  ASSERT_TRUE(fit.solved);
  EXPECT_EQ(fit.points_fitted, 8);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fit.points[i].suspect, i == 0) << "point " << i;
}

TEST(Fit, PointsOnOneLineOrAnUnknownModeGiveNoMap) {
  SettingsRecord record;
  memset(&record, 0, sizeof record);
  record.point_mode = 9;  // all raw points (0, 0)
  // Nine equal raw points have no spread, so the equations for the map are singular. Mode 7 below
  // fails for another reason: it is no known number of points.
  EXPECT_FALSE(fit_calibration(record, 1024, 768, 10).solved);
  record.point_mode = 7;
  EXPECT_FALSE(fit_calibration(record, 1024, 768, 10).solved);
}

// `status` is the exit status, or -1 when the program did not exit normally, for instance when a
// signal ended it.
struct CommandRun {
  int status;
  std::string out, err;
};

// The shell splits `args`, so a path with a space or a special character would break the command.
// The output goes to a scratch directory apart from the caller's, and is read into the result
// before that directory is removed. A missing output file reads as empty text.
CommandRun run_txdat(const std::string& args) {
  TempDir scratch;
  const std::string command = std::string(TXDAT_PROGRAM) + " " + args + " >" + (scratch / "out") + " 2>" + (scratch / "err");
  const int status = system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(scratch / "out").value_or(""),
          read_file(scratch / "err").value_or("")};
}

// The file format is the struct's own bytes, so a record must already hold its fields in
// little-endian order, as store_le16 and store_le32 leave them.
std::string bytes_of(const SettingsRecord& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); }

TEST(TxdatCommand, CheckTellsWholeWrongAndShortRecordsApart) {
  TempDir dir;
  SettingsRecord wrong = factory_default_record();
  // One data bit flips while the stored CRC stays, so the stored value still reads 0xC4236E10 and
  // only the computed one differs.
  wrong.setting_words[0] ^= 1;
  ASSERT_TRUE(write_file(dir / "factory.dat", bytes_of(factory_default_record())));
  ASSERT_TRUE(write_file(dir / "wrong.dat", bytes_of(wrong)));
  ASSERT_TRUE(write_file(dir / "short.dat", bytes_of(factory_default_record()).substr(0, 100)));
  const struct {
    std::string file;
    int status;
    std::string line;
  } cases[] = {
      {dir / "factory.dat", 0, dir / "factory.dat" + ": whole record, CRC 0xC4236E10 matches\n"},
      {dir / "wrong.dat", 1, dir / "wrong.dat" + ": CRC mismatch, stored 0xC4236E10, computed 0x"},
      {dir / "short.dat", 1, dir / "short.dat" + ": short record, 100 of 136 bytes\n"},
      {dir / "missing.dat", 2, dir / "missing.dat" + ": cannot be read: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const CommandRun run = run_txdat("check " + c.file);
    EXPECT_EQ(run.status, c.status) << c.file;
    // Only the start of the output is compared, because the line for wrong.dat stops before the
    // computed CRC. Output shorter than the expected line still fails.
    EXPECT_EQ(run.out.substr(0, c.line.size()), c.line);
  }
}

TEST(TxdatCommand, ShowDecodesTheFactoryRecord) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "factory.dat", bytes_of(factory_default_record())));
  // The / binds tighter than +, so TempDir joins the path first and the subcommand is put before
  // the result.
  const CommandRun text = run_txdat("show " + dir / "factory.dat");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("point mode    4\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("setting bytes 0 0 2 1 3 3 1 0 0 0\n"), std::string::npos);
  // Corners are stored clockwise; the grid shows them as the screen does.
  EXPECT_NE(text.out.find("(    0,     0) ( 2047,     0)\n"), std::string::npos);
  EXPECT_NE(text.out.find("(    0,  2047) ( 2047,  2047)\n"), std::string::npos);
  EXPECT_NE(text.out.find("setting words 880 100 1200 100 500 32 10 10 10 10\n"), std::string::npos);
  EXPECT_NE(text.out.find("0xC4236E10 stored, 0xC4236E10 computed: matches"), std::string::npos);

  const CommandRun json = run_txdat("show --json " + dir / "factory.dat");
  EXPECT_EQ(json.status, 0);
  // The JSON grid is a list of rows from the top, each a list of [x, y] pairs from the left.
  EXPECT_NE(json.out.find("\"grid\": [[[0, 0], [2047, 0]], [[0, 2047], [2047, 2047]]]"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"crc_matches\": true"), std::string::npos);
}

// A script reads the status: a damaged record is still shown, and exits 1.
TEST(TxdatCommand, ShowExitsOneForADamagedRecordAndStillShowsIt) {
  TempDir dir;
  SettingsRecord wrong = factory_default_record();
  // Here the stored CRC is changed and the data left whole, the reverse of the damage in the check
  // test.
  wrong.crc = store_le32(load_le32(wrong.crc) ^ 1);
  ASSERT_TRUE(write_file(dir / "wrong.dat", bytes_of(wrong)));
  // The first 100 of 136 bytes still hold the point mode, which is what the short case looks for.
  ASSERT_TRUE(write_file(dir / "short.dat", bytes_of(factory_default_record()).substr(0, 100)));
  const struct {
    std::string args;
    std::string shown;
  } cases[] = {
      {"show " + dir / "wrong.dat", "computed: DOES NOT MATCH\n"},
      {"show --json " + dir / "wrong.dat", "\"crc_matches\": false"},
      {"show " + dir / "short.dat", "point mode    4\n"},
  };
  for (const auto& c : cases) {
    const CommandRun run = run_txdat(c.args);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.args << "\n" << run.out;
  }
}

TEST(Fit, NumbersTheTargetsInTheOrderTheyWereTouched) {
  EXPECT_EQ(target_numbers(4), (std::vector<int>{1, 2, 3, 4}));
  // The result is indexed by record slot and counts targets from 1. Every second row runs
  // backwards: slots 3, 4 and 5 of nine hold targets 6, 5 and 4.
  EXPECT_EQ(target_numbers(9), (std::vector<int>{1, 2, 3, 6, 5, 4, 7, 8, 9}));
  EXPECT_EQ(target_numbers(16),
            (std::vector<int>{1, 2, 3, 4, 8, 7, 6, 5, 9, 10, 11, 12, 16, 15, 14, 13}));
}

// One touch 100 px off: the fit names it by its target, the record index
// beside it, and exits 1.
TEST(TxdatCommand, FitNamesTheMisTouchByItsTargetAndExitsOne) {
  TempDir dir;
  // With 25 points the second row is slots 5 to 9, holding targets 10 down to 6, so slot 9 is
  // target 6. These slots are chosen where the two numbers differ, so printing one for the other
  // fails.
  const struct {
    int points, slot;
    const char* row;  // the start of the suspect's row: target, then record index
  } cases[] = {
      {9, 3, "     6       3  ("},
      {16, 4, "     8       4  ("},
      {25, 9, "     6       9  ("},
  };
  for (const auto& c : cases) {
    const std::string file = dir / ("p" + std::to_string(c.points) + ".dat");
    ASSERT_TRUE(write_file(file, bytes_of(synthetic_record(c.points, 1024, 768, c.slot, 100, 0))));
    const CommandRun fit = run_txdat("fit --screen 1024x768 " + file);
    EXPECT_EQ(fit.status, 1) << fit.out;
    size_t row = fit.out.find(std::string("\n") + c.row);
    // This must stop the test: with row at npos, the row + 1 below would wrap to 0 and take the
    // first line instead.
    ASSERT_NE(row, std::string::npos) << fit.out;
    // The search matched the newline before the row, so the row starts one further on. Cutting out
    // that single line proves that the advice stands beside the suspect and not beside another
    // target.
    const std::string line = fit.out.substr(row + 1, fit.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("likely mis-touch: redo this target"), std::string::npos) << fit.out;
    // Kivo's own threshold for 1024x768 unless told otherwise.
    EXPECT_NE(fit.out.find("1 of " + std::to_string(c.points) + " points beyond 19.2 pixels"), std::string::npos)
        << fit.out;
    const CommandRun json = run_txdat("fit --json --screen 1024x768 " + file);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("{\"index\": " + std::to_string(c.slot) + ", \"target_number\": "),
              std::string::npos);
  }
  // A sound calibration exits 0.
  ASSERT_TRUE(write_file(dir / "sound.dat", bytes_of(synthetic_record(9, 1024, 768, -1, 0, 0))));
  EXPECT_EQ(run_txdat("fit --screen 1024x768 " + dir / "sound.dat").status, 0);
  // A record of no calibration is named as such, with nothing fitted or printed.
  SettingsRecord seven = synthetic_record(9, 1024, 768, -1, 0, 0);
  // The nine points stay sound, so the mode alone causes the refusal.
  seven.point_mode = 7;
  ASSERT_TRUE(write_file(dir / "seven.dat", bytes_of(seven)));
  const CommandRun none = run_txdat("fit --screen 1024x768 " + dir / "seven.dat");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "txdat: " + dir / "seven.dat" + ": point mode 7 is not a calibration of 4, 9, 16 or 25 points\n");
}

TEST(TxdatCommand, UsageErrorsAreExitTwo) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "nine.dat", bytes_of(synthetic_record(9, 1024, 768, -1, 0, 0))));

  // The X protocol's limit on each side; a size that wraps round 32 bits is no size.
  for (const auto& [side, taken] : {std::pair<const char*, const char*>{"32767x32767", "\"screen\": [32767, 32767]"},
                                    {"1x1", "\"screen\": [1, 1]"}}) {
    const CommandRun edge = run_txdat(std::string("fit --json --screen ") + side + " " + dir / "nine.dat");
    // Any status but 2 will do: the points were made for 1024x768 and may fit another size badly.
    // Only the acceptance of the size is tested.
    EXPECT_NE(edge.status, 2) << side << ": " << edge.err;
    EXPECT_NE(edge.out.find(taken), std::string::npos) << side << ": " << edge.out;
  }
  // 4294968320 is 2^32 + 1024 and 4294967297 is 2^32 + 1, so a reading cut to 32 bits would take
  // them for 1024 and 1.
  for (const char* bad : {"", "frobnicate", "fit", "fit --screen 1024", "show --bogus", "fit --screen 4294968320x768",
                          "fit --screen 1024x4294967297", "fit --screen 32768x768", "fit --screen 1024x32768",
                          "fit --screen 0x768", "fit --screen -1024x768", "fit --screen 1024x768x2",
                          "fit --screen 1024x", "fit --screen x768"}) {
    // rfind from position 0 tests for a prefix. The cases with a size get a good file, which
    // leaves the size as their only mistake.
    const CommandRun run = run_txdat(std::string(bad) + (std::string(bad).rfind("fit --screen", 0) == 0 ? " " + dir / "nine.dat" : ""));
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.err.rfind("txdat: ", 0), 0u) << bad;
    EXPECT_NE(run.err.find("usage: txdat"), std::string::npos) << bad;
    EXPECT_EQ(run.out, "") << bad;
  }
}

}  // namespace
