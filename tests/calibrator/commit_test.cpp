// The commit: record order, the fields it sets, what it carries, and what a
// failed store leaves behind.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture.h"
#include "commit.h"
#include "driver_root.h"
#include "files.h"
#include "layout.h"
#include "run.h"
#include "tavrix_files.h"
#include "touch.h"

namespace {

// Checks the step that ends a calibration against real files in a directory tree of its own.
// commit_calibration first makes sure that the samples are fresh, then reads the old record, puts
// the new points into it, writes it, raises the flag files and last starts the update tool, which
// replaces the process. A call that returns has therefore also shown that no tool took over. Some
// tests call a single step directly; the others prepare files and samples, commit, and read back
// the record, the flags and the printed lines.
SettingsRecord record_from(const std::string& bytes) {
  SettingsRecord record;
  EXPECT_EQ(bytes.size(), sizeof record);
  memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// Calls zlib directly rather than the program's seal, so that the two can be compared. The sum
// covers the first 132 of the 136 bytes; the last four hold the CRC itself and must stay out of
// it.
uint32_t zlib_seal(const SettingsRecord& record) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(&record), 132));
}

// In the larger grids every second row is touched from right to left and has to be turned round:
// of 9 points, record position 3 gets sample 5. The four-point record is the exception and keeps
// the order of touching.
TEST(RecordOrder, SerpentineRowsAreReversedBackIntoRowMajor) {
  struct OrderCase {
    int points;
    std::vector<int> display_index_at;  // record position -> display index
  };
  const OrderCase cases[] = {
      {4, {0, 1, 2, 3}},
      {9, {0, 1, 2, 5, 4, 3, 6, 7, 8}},
      {16, {0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12}},
      {25, {0, 1, 2, 3, 4, 9, 8, 7, 6, 5, 10, 11, 12, 13, 14, 19, 18, 17, 16, 15, 20, 21, 22, 23, 24}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.points);
    int32_t raw_x[25], raw_y[25];
    // Each value names its own index, and x and y have different bases, so a wrong place or a
    // mix-up of the two arrays shows in the number.
    for (int i = 0; i < 25; ++i) raw_x[i] = 100 + i, raw_y[i] = 500 + i;
    reorder_to_record(c.points, raw_x, raw_y);
    for (int position = 0; position < c.points; ++position) {
      EXPECT_EQ(raw_x[position], 100 + c.display_index_at[position]) << position;
      EXPECT_EQ(raw_y[position], 500 + c.display_index_at[position]) << position;
    }
  }
}

TEST(FillCalibration, KeepsLow16BitsAndOnlyKnownAuxCodes) {
  struct AuxCase {
    int32_t aux;
    uint8_t stored;
  };
  // Codes 0 to 3 mark the range that is kept; 4 and -1 lie just outside it and are stored as 0.
  for (const AuxCase& c : {AuxCase{0, 0}, AuxCase{3, 3}, AuxCase{4, 0}, AuxCase{-1, 0}, AuxCase{1, 1}}) {
    SettingsRecord record;
    // The filler makes bytes that fill_calibration leaves alone recognisable, as the check of
    // points[4] needs.
    memset(&record, 0xAD, sizeof record);
    // The values go beyond 16 bits on purpose: 0x12345 is stored as 0x2345, and 0x10000 as 0.
    const int32_t raw_x[4] = {0x12345, 1, 0xFFFF, 0};
    const int32_t raw_y[4] = {0x10000, 2, 0x1FFFE, 0};
    fill_calibration(record, 4, raw_x, raw_y, c.aux);
    EXPECT_EQ(record.aux_code, c.stored) << c.aux;
    EXPECT_EQ(record.point_mode, 4);
    EXPECT_EQ(load_le16(record.points[0].x), 0x2345);
    EXPECT_EQ(load_le16(record.points[0].y), 0x0000);
    EXPECT_EQ(load_le16(record.points[2].x), 0xFFFF);
    EXPECT_EQ(load_le16(record.points[2].y), 0xFFFE);
    EXPECT_EQ(load_le16(record.points[4].x), 0xADAD);  // past the count: untouched
    EXPECT_EQ(load_le32(record.crc), zlib_seal(record));
  }
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(root / "usr/sbin");
    // The commit reads and writes the path in the options, so a test that replaces run must set it
    // again.
    run.options.config_path = settings_path();
  }

  std::string settings_path() const { return root / "etc/tavrix/tavrix.dat"; }
  std::string flag(const char* name) const { return root / (std::string("etc/tavrix/") + name); }

  // Fresh, distinct samples for the first `count` targets, as the driver gives them.
  void take_samples(int count, int32_t x0, int32_t y0) {
    run.options.point_count = count;
    // Neighbours have to differ and no sample may be (0, 0), or the commit would take them for
    // stale and store nothing.
    for (int i = 0; i < count; ++i) {
      run.raw_x[i] = x0 + i;
      run.raw_y[i] = y0 + i;
      run.sample_new[i] = true;
    }
  }

  DriverRoot root;
  CalSession run;
};

// Kivo's read of the old record prints the driver tools' own lines.
TEST_F(CommitTest, ReadingTheOldRecordLoadsWhatArrivesAndSaysSo) {
  struct ReadCase {
    const char* name;
    int file_size;  // -1: no file, -2: a FIFO, -3: a link of another user to a file
    // How many leading bytes of the record the read overwrites; the bytes after them must keep
    // their filler.
    int bytes_replaced;
    ReadSize result;
    const char* out;
    const char* err;  // %s is the path
  };
  const char kShort[] = "In file txdat, function read_tavrix_dat: error or return less than expected data\n";
  // A file longer than the record is read up to 136 bytes, a shorter one as far as it goes. A
  // wrong CRC still counts as loaded here; the warning about damage comes from the commit.
  const ReadCase cases[] = {
      {"missing", -1, 0, kNotOpened, "", "[TAVRIX] Config file %s does not exist !\n"},
      {"short", 100, 100, 100, "", kShort},
      {"long", 200, 136, 136, "[TAVRIX] Loading config file %s OK !\n", ""},
      {"wrong crc", 136, 136, 136, "[TAVRIX] Loading config file %s OK !\n", ""},
      {"a FIFO, which must not block", -2, 0, 0, "", kShort},
      // The file is there: the reason follows the driver tools' line, and nothing is stored over it.
      {"behind a link that is not followed", -3, 0, kUnreadable, "",
       "[TAVRIX] Config file %s does not exist !\n"
       "[Kivo] cannot read %s: the symbolic link %s belongs to uid 65534 and is not followed\n"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root / (std::to_string(c.file_size) + ".dat");
    std::string content;
    // Steps of 7 give up to 200 different byte values, so a byte read to the wrong place is
    // noticed. A negative size leaves the content empty.
    for (int i = 0; i < c.file_size; ++i) content += static_cast<char>(i * 7 + 1);
    if (c.file_size == 136) content.replace(132, 4, "\x01\x02\x03\x04");
    if (c.file_size >= 0) {
      ASSERT_TRUE(write_file(path, content));
    }
    if (c.file_size == -2) {
      // A plain blocking open for reading would wait here for a writer that never comes. The row
      // expects 0 bytes and the message for a short file instead.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.file_size == -3) {
      if (geteuid() != 0) continue;  // only root can give a link to another user
      ASSERT_TRUE(write_file(root / "target.dat", std::string(136, 'T')));
      ASSERT_EQ(symlink((root / "target.dat").c_str(), path.c_str()), 0);
      // lchown changes the owner of the link itself, where chown would follow it to the target.
      // The uid is the one that the expected message names.
      ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    }

    SettingsRecord record;
    memset(&record, 0xAD, sizeof record);
    OutputCapture capture;
    // Opened only after the capture has begun, so lines printed while opening and while reading
    // are both caught.
    const SettingsFile file(path.c_str());
    EXPECT_EQ(read_old_record(record, file), c.result);

    auto with_path = [&](const char* format) {
      std::string text = format;
      // One message names the path three times, so this repeats until no %s is left. It would not
      // end if the path itself contained one.
      for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, path);
      return text;
    };
    EXPECT_EQ(capture.out(), with_path(c.out));
    EXPECT_EQ(capture.err(), with_path(c.err));
    const std::string loaded(reinterpret_cast<const char*>(&record), sizeof record);
    EXPECT_EQ(loaded.substr(0, c.bytes_replaced), content.substr(0, c.bytes_replaced));
    EXPECT_EQ(loaded.substr(c.bytes_replaced), std::string(136 - c.bytes_replaced, '\xAD'));
  }
}

TEST_F(CommitTest, AFourPointCalibrationOverATwentyFivePointRecordCarriesTheRest) {
  SettingsRecord stored;
  // A pattern that changes from byte to byte, so that carried fields are seen to stay in their
  // places and not just to be filled.
  for (size_t i = 0; i < sizeof stored; ++i) reinterpret_cast<uint8_t*>(&stored)[i] = static_cast<uint8_t>(i * 3);
  stored.point_mode = 25;
  ASSERT_TRUE(write_file(settings_path(), std::string(reinterpret_cast<char*>(&stored), sizeof stored)));

  take_samples(4, 1000, 2000);
  run.aux_code = 2;
  EXPECT_EQ(commit_calibration(run), Ending::kStored);

  const SettingsRecord written = record_from(*read_file(settings_path()));
  EXPECT_EQ(written.point_mode, 4);
  EXPECT_EQ(written.aux_code, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(load_le16(written.points[i].x), 1000 + i);
    EXPECT_EQ(load_le16(written.points[i].y), 2000 + i);
  }
  // Points 4 to 24 are the 21 that a four-point run does not measure; they stay although
  // point_mode now says 4.
  EXPECT_EQ(memcmp(&written.points[4], &stored.points[4], 21 * sizeof(CalPoint)), 0);
  EXPECT_EQ(memcmp(written.setting_bytes, stored.setting_bytes, 10), 0);
  EXPECT_EQ(memcmp(written.setting_words, stored.setting_words, 20), 0);
  EXPECT_EQ(load_le32(written.crc), zlib_seal(written));
  EXPECT_EQ(read_file(flag("SettingChange")), "OK");
  EXPECT_EQ(read_file(flag("CalibOK")), "OK");
  // Creating a file under the common umask 022 would leave 0644, so the mode has to be set
  // explicitly.
  EXPECT_EQ(file_mode(flag("CalibOK")), 0666);
}

TEST_F(CommitTest, WithoutASettingsFileTheRecordIsBuiltOnZeros) {
  take_samples(9, 10, 20);
  OutputCapture capture;
  EXPECT_EQ(commit_calibration(run), Ending::kStored);
  EXPECT_EQ(capture.err(), "[TAVRIX] Config file " + settings_path() + " does not exist !\n");

  SettingsRecord expected;
  memset(&expected, 0, sizeof expected);
  expected.point_mode = 9;
  // The middle row is reversed: position 3 holds sample 5, so x is 10 + 5 = 15 and y is 20 + 5 =
  // 25.
  const int display_index_at[9] = {0, 1, 2, 5, 4, 3, 6, 7, 8};
  for (int i = 0; i < 9; ++i) {
    expected.points[i].x = store_le16(static_cast<uint16_t>(10 + display_index_at[i]));
    expected.points[i].y = store_le16(static_cast<uint16_t>(20 + display_index_at[i]));
  }
  // Sealed last, because the CRC covers all the fields set above.
  expected.crc = store_le32(zlib_seal(expected));
  EXPECT_EQ(*read_file(settings_path()), std::string(reinterpret_cast<char*>(&expected), sizeof expected));
  // The record has its order; the run's own samples keep the order they were touched in.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(run.raw_x[i], 10 + i);
    EXPECT_EQ(run.raw_y[i], 20 + i);
  }
}

TEST_F(CommitTest, AnUpdateToolThatCannotBeExecutedIsLikeNoTool) {
  ASSERT_TRUE(write_file(root / "usr/sbin/tx-update", "#!/bin/sh\nexit 7\n"));
  // Without any execute bit exec fails even for root, so the process is not replaced and the
  // commit returns.
  chmod((root / "usr/sbin/tx-update").c_str(), 0644);
  take_samples(4, 1000, 2000);
  OutputCapture capture;
  EXPECT_EQ(commit_calibration(run), Ending::kStored);  // still here: the replacement failed
  EXPECT_EQ(read_file(flag("CalibOK")), "OK");
  EXPECT_NE(capture.err().find("[Kivo] cannot run " + root.path() + "/usr/sbin/tx-update: Permission denied\n"),
            std::string::npos)
      << capture.err();
}

// A flag that stays down after the store is said, the record stays, and the
// run is not called finished: the update tool, whose status would stand for
// Kivo's, is not started.
TEST_F(CommitTest, AFlagThatCannotBeRaisedIsSaidTheRecordStaysAndNoToolStarts) {
  ASSERT_TRUE(write_file(root / "usr/sbin/tx-update", "#!/bin/sh\nexit 0\n"));
  chmod((root / "usr/sbin/tx-update").c_str(), 0755);
  for (const char* down : {"CalibOK", "SettingChange"}) {
    SCOPED_TRACE(down);
    // Clears what the round before left, including the directory that stood in for a flag.
    for (const char* name : {"CalibOK", "SettingChange", "CalibStart"}) remove_tree(flag(name));
    // A directory under the flag's name makes writing the flag fail, for root as well.
    make_dirs(flag(down));
    SettingsRecord old{};
    // With a valid CRC there is no warning about damage, which would upset the exact comparison of
    // stderr below.
    seal(old);
    ASSERT_TRUE(write_file(settings_path(), std::string(reinterpret_cast<const char*>(&old), sizeof old)));
    take_samples(4, 1000, 2000);
    run.stage = Stage::kStoring;
    OutputCapture capture;
    EXPECT_EQ(commit_calibration(run), Ending::kStoredUnfinished);  // returning at all shows the tool was not started
    EXPECT_EQ(capture.err(), "[Kivo] cannot raise " + flag(down) + ": Is a directory\n");
    EXPECT_EQ(capture.out(), "[TAVRIX] Loading config file " + settings_path() +
                                 " OK !\n[Kivo] calibration stored in " + settings_path() + "\n");
    EXPECT_EQ(read_file(settings_path())->size(), sizeof(SettingsRecord));
    // The failure of one flag must not keep the other from being raised, whichever of the two it
    // is.
    const char* up = std::string(down) == "CalibOK" ? "SettingChange" : "CalibOK";
    EXPECT_EQ(read_file(flag(up)), "OK");
    EXPECT_EQ(run.ending, Ending::kStoredUnfinished);
    EXPECT_EQ(exit_status_of(run), 3);
  }
}

// A damaged record may still hold the driver's real settings: they are carried
// over, and the person hears about the damage.
TEST_F(CommitTest, ADamagedRecordIsNamedAndItsSettingsCarriedOver) {
  SettingsRecord stored;
  memset(&stored, 0x42, sizeof stored);
  // Differs from the CRC computed over the filler, and its digits come back in the expected
  // warning.
  stored.crc = store_le32(0x11223344);
  const std::string whole(reinterpret_cast<char*>(&stored), sizeof stored);
  struct DamageCase {
    const char* name;
    std::string bytes;
    std::string what;
  };
  const DamageCase cases[] = {
      {"wrong CRC", whole, "stored CRC 0x11223344, computed 0x" + [&] {
         char hex[9];
         // Eight digits and the closing null fill the nine characters; the leading zeros matter
         // because the message is compared as text.
         snprintf(hex, sizeof hex, "%08X", zlib_seal(stored));
         return std::string(hex);
       }()},
      {"100 bytes", whole.substr(0, 100), "100 of 136 bytes"},
      {"an empty file", "", "0 of 136 bytes"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(settings_path(), c.bytes));
    // The commit before this one changed the session, so each row starts with a new one. That also
    // drops the path from SetUp.
    run = CalSession{};
    run.options.config_path = settings_path();
    take_samples(4, 1000, 2000);
    OutputCapture capture;
    EXPECT_EQ(commit_calibration(run), Ending::kStored);
    EXPECT_NE(capture.err().find("[Kivo] warning: " + settings_path() + " held a damaged record (" + c.what +
                                 "); its other settings were kept as read\n"),
              std::string::npos)
        << capture.err();
    const SettingsRecord written = record_from(*read_file(settings_path()));
    // The empty file has no setting to carry. The short one is checked for its first setting byte
    // only, the full one also for its last word.
    if (!c.bytes.empty()) {
      EXPECT_EQ(written.setting_bytes[0], 0x42);
    }
    if (c.bytes.size() == sizeof stored) {
      EXPECT_EQ(written.setting_words[9], 0x4242);
    }
    EXPECT_EQ(load_le32(written.crc), zlib_seal(written));
  }
}

TEST(StaleTargets, OnlySamplesTheDriverRenewedForTheirOwnTargetCount) {
  struct StaleCase {
    const char* name;
    std::vector<int32_t> x, y;
    std::vector<bool> renewed;  // the file differed from the target's note at its release
    int first, count;
  };
  // A sample is stale if it was not renewed, equals the one just before it in both x and y, or is
  // (0, 0). Of two equal neighbours only the second counts, hence first 2 and count 1; first is -1
  // if none is stale.
  const StaleCase cases[] = {
      {"all fresh", {10, 20, 30, 40}, {5, 5, 5, 5}, {true, true, true, true}, -1, 0},
      {"equal neighbours", {10, 20, 20, 40}, {5, 6, 6, 8}, {true, true, true, true}, 2, 1},
      {"equal x only is a new point", {10, 10, 30, 40}, {5, 6, 7, 8}, {true, true, true, true}, -1, 0},
      {"the same point again later is fine", {10, 20, 10, 40}, {5, 6, 5, 8}, {true, true, true, true}, -1, 0},
      {"an unconverted sample", {10, 0, 30, 40}, {5, 0, 7, 8}, {true, true, true, true}, 1, 1},
      {"first sample unchanged since CalibStart", {10, 20, 30, 40}, {5, 6, 7, 8}, {false, true, true, true}, 0, 1},
      {"a later sample unchanged since its glide ended", {10, 20, 30, 40}, {5, 6, 7, 8}, {true, true, false, true}, 2, 1},
      {"never renewed", {10, 10, 10, 10}, {5, 5, 5, 5}, {false, false, false, false}, 0, 4},
      {"no sample file at all", {0, 0, 0, 0}, {0, 0, 0, 0}, {false, false, false, false}, 0, 4},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A vector of bool keeps no plain bool array to point to, so the flags are copied into one.
    bool renewed[4];
    for (int i = 0; i < 4; ++i) renewed[i] = c.renewed[i];
    const StaleTargets stale = find_stale_targets(4, c.x.data(), c.y.data(), renewed);
    EXPECT_EQ(stale.first, c.first);
    EXPECT_EQ(stale.count, c.count);
  }
}

TEST_F(CommitTest, WithoutFreshSamplesNothingIsStoredAndNoToolStarts) {
  ASSERT_TRUE(write_file(root / "usr/sbin/tx-update", "#!/bin/sh\nexit 7\n"));
  chmod((root / "usr/sbin/tx-update").c_str(), 0755);
  const std::string before = std::string(136, '\x5A');
  ASSERT_TRUE(write_file(settings_path(), before));
  ASSERT_TRUE(write_file(flag("CalibStart"), "OK"));
  take_samples(4, 1000, 2000);
  // sample_new stays true for this target, so it is the equality with its neighbour alone that
  // stops the commit.
  run.raw_x[3] = run.raw_x[2];  // the driver left target 3's file as it was
  run.raw_y[3] = run.raw_y[2];
  OutputCapture capture;
  EXPECT_EQ(commit_calibration(run), Ending::kNotStored);  // returning at all shows the tool was not started
  // Targets are counted from 1 in the message, so index 3 is target 4. No loading line appears, as
  // the samples are checked before the old record is read.
  EXPECT_EQ(capture.out(), "[Kivo] Calibration not saved: no new touch data from the driver for target 4 (1 of 4 targets)\n");
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(read_file(settings_path()), before);
  EXPECT_FALSE(exists(flag("CalibOK")));
  EXPECT_FALSE(exists(flag("SettingChange")));
  EXPECT_FALSE(exists(flag("CalibStart")));
}

TEST_F(CommitTest, AFailedStoreRaisesNoFlagAndStartsNoTool) {
  ASSERT_TRUE(write_file(root / "usr/sbin/tx-update", "#!/bin/sh\nexit 7\n"));
  chmod((root / "usr/sbin/tx-update").c_str(), 0755);
  // The directory does not exist, so the write itself fails; the samples are good and the commit
  // gets that far.
  run.options.config_path = root / "missing/dir/tavrix.dat";
  take_samples(4, 1000, 2000);
  ASSERT_TRUE(write_file(flag("CalibStart"), "OK"));
  OutputCapture capture;
  EXPECT_EQ(commit_calibration(run), Ending::kNotStored);  // returning at all shows the tool was not started
  EXPECT_EQ(capture.out(),
            "[Kivo] Calibration not saved: the settings file " + run.options.config_path + " could not be written\n");
  // Searched for rather than compared whole, since stderr may hold other lines as well, such as
  // the one about the missing file.
  EXPECT_NE(capture.err().find("Cannot write to " + run.options.config_path + "\n"), std::string::npos);
  EXPECT_FALSE(exists(flag("CalibOK")));
  EXPECT_FALSE(exists(flag("SettingChange")));
  EXPECT_FALSE(exists(flag("CalibStart")));  // the driver is told the run is over
}

}  // namespace
