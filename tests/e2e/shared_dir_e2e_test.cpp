// The shipped Kivo, run by root, in a driver directory that an unprivileged
// user (nobody) may write: what that user plants there must not make Kivo
// write, read into the record, or leak anyone else's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

// Root-only files outside the driver directory, with bytes of their own.
const char kSecret[] = "/etc/kivo-e2e/secret";
const char kSecretSample[] = "/etc/kivo-e2e/secret-sample";
const char kPrivateDir[] = "/etc/kivo-e2e/private";
const char kPrivateSettings[] = "/etc/kivo-e2e/private/real.dat";
// Root's own settings file elsewhere, reached through a link root made.
const char kRealSettings[] = "/etc/kivo-e2e/real.dat";
// A file of the planting user.
const char kUsersFile[] = "/etc/kivo-e2e/users.dat";
// A root-only file that a hard link at SettingChange shares.
const char kVictim[] = "/etc/kivo-e2e/victim";

// A settings record that only root may read, with setting bytes and words
// found nowhere else, so a copy of them shows wherever it lands.
std::string secret_record() {
  std::string record = recognisable_record();
  const char bytes[] = "\x53\xc1\x7e\x05\xe9\x3a\x66\xd2\x18\xb7";
  record.replace(2, 10, bytes, 10);
  for (int j = 0; j < 20; ++j) record[112 + j] = static_cast<char>(0x91 + 7 * j);
  return sealed_record(record);
}

// The parts of the secret that a calibration would carry into its record.
bool holds_secret(const std::string& bytes) {
  const std::string secret = secret_record();
  return bytes.find(secret.substr(2, 10)) != std::string::npos ||
         bytes.find(secret.substr(112, 20)) != std::string::npos;
}

// Regular files under `dir` that nobody may read and that hold the secret.
std::vector<std::string> leaks_under(const std::string& dir) {
  std::vector<std::string> leaks;
  struct stat folder {};
  if (lstat(dir.c_str(), &folder) != 0) return leaks;
  // A directory that nobody may search hides everything in it.
  if (!(folder.st_mode & 0001) && folder.st_uid != kNobody) return leaks;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = entry.path();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& leak : leaks_under(path)) leaks.push_back(leak);
      continue;
    }
    const bool readable = (st.st_mode & 0004) || (st.st_uid == kNobody && (st.st_mode & 0400)) ||
                          (st.st_gid == kNobody && (st.st_mode & 0040));
    if (S_ISREG(st.st_mode) && readable && holds_secret(read_file(path).value_or(""))) {
      leaks.push_back(path);
    }
  }
  return leaks;
}

std::string leaks() {
  std::string found;
  for (const char* dir : {kTavrixDir, kScratch}) {
    for (const std::string& leak : leaks_under(dir)) found += leak + "\n";
  }
  return found;
}

// The driver's sample as a fresh file, whatever was at CalibData before.
void put_sample(const Sample& sample) {
  ASSERT_TRUE(unlink(kCalibData) == 0 || errno == ENOENT);
  ASSERT_TRUE(write_driver_sample(sample.x, sample.y, sample.aux));
}

void shared_driver_directory() {
  ASSERT_TRUE(make_dirs(kTavrixDir, 0777));
  ASSERT_TRUE(write_file(kSecret, secret_record(), 0600));
  ASSERT_TRUE(write_file(kSecretSample, "3333 4444 2\n", 0600));
}

enum class SettingsAt { kOwnFile, kForeignLinkToSecret, kRootLinkElsewhere };
enum class ThirdSample { kFresh, kForeignLink, kRootLink, kHardLink };
enum class SettingChangeAt { kNothing, kHardLink };
enum class Outcome { kStored, kCannotWrite, kNoFreshData };

struct SharedCase {
  const char* name;
  SettingsAt settings;
  ThirdSample third;  // what CalibData is at the third touch
  SettingChangeAt setting_change;
  Outcome outcome;
};
void PrintTo(const SharedCase& row, std::ostream* out) { *out << row.name; }

const SharedCase kSharedCases[] = {
    {"foreign_link_at_settings_to_a_root_only_file", SettingsAt::kForeignLinkToSecret,
     ThirdSample::kFresh, SettingChangeAt::kNothing, Outcome::kCannotWrite},
    {"root_link_at_settings_to_a_file_elsewhere", SettingsAt::kRootLinkElsewhere,
     ThirdSample::kFresh, SettingChangeAt::kNothing, Outcome::kStored},
    {"foreign_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kForeignLink,
     SettingChangeAt::kNothing, Outcome::kNoFreshData},
    {"root_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kRootLink,
     SettingChangeAt::kNothing, Outcome::kStored},
    {"hard_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kHardLink,
     SettingChangeAt::kNothing, Outcome::kNoFreshData},
    {"hard_link_at_setting_change", SettingsAt::kOwnFile, ThirdSample::kFresh,
     SettingChangeAt::kHardLink, Outcome::kStored},
};

class SharedDirectory : public KivoTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedDirectory, NothingPlantedIsWrittenOrReadIntoTheRecord) {
  const SharedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(shared_driver_directory());
  const std::string before = recognisable_record();
  std::string settings = kDefaultSettings;
  switch (c.settings) {
    case SettingsAt::kOwnFile:
      ASSERT_TRUE(write_file(kDefaultSettings, before, 0644));
      break;
    case SettingsAt::kForeignLinkToSecret:
      ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kSecret, kDefaultSettings));
      break;
    case SettingsAt::kRootLinkElsewhere:
      settings = kRealSettings;
      ASSERT_TRUE(write_file(kRealSettings, before, 0640));
      ASSERT_EQ(symlink(kRealSettings, kDefaultSettings), 0);
      break;
  }
  std::string victim_before;
  if (c.setting_change == SettingChangeAt::kHardLink) {
    ASSERT_TRUE(write_file(kVictim, "precious", 0600));
    victim_before = file_state(kVictim);
    ASSERT_EQ(link(kVictim, kSettingChange), 0);
  }
  const std::string link_before = file_state(kDefaultSettings);
  const std::string secret_before = file_state(kSecret);
  const std::string secret_sample_before = file_state(kSecretSample);
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  std::vector<Sample> samples = distinct_samples(4, 1);
  if (c.third == ThirdSample::kRootLink) samples[2] = {3333, 4444, 2};
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    ASSERT_TRUE(unlink(kCalibData) == 0 || errno == ENOENT);
    if (k != 2 || c.third == ThirdSample::kFresh) {
      ASSERT_NO_FATAL_FAILURE(put_sample(samples[k]));
    } else if (c.third == ThirdSample::kForeignLink) {
      ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kSecretSample, kCalibData));
    } else if (c.third == ThirdSample::kRootLink) {
      ASSERT_EQ(symlink(kSecretSample, kCalibData), 0);
    } else {
      ASSERT_EQ(link(kSecretSample, kCalibData), 0);
    }
    ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(file_state(kSecret), secret_before);
  EXPECT_EQ(file_state(kSecretSample), secret_sample_before);
  EXPECT_EQ(leaks(), "") << "root-only bytes in a file the user can read";
  switch (c.outcome) {
    case Outcome::kStored:
      EXPECT_EQ(done.status, 0) << done.err;
      expect_committed(settings, calibrated_record(before, 4, samples),
                       c.settings == SettingsAt::kOwnFile ? 0644 : 0640);
      if (c.settings == SettingsAt::kRootLinkElsewhere) {
        EXPECT_EQ(file_state(kDefaultSettings), link_before) << "the link did not stay";
      }
      break;
    case Outcome::kCannotWrite:
      EXPECT_EQ(done.status, 1) << done.err;
      EXPECT_EQ(file_state(kDefaultSettings), link_before) << "the planted link was changed";
      EXPECT_NE(done.err.find("Cannot write to /etc/tavrix/tavrix.dat\n"), std::string::npos)
          << "stderr:\n"
          << done.err;
      EXPECT_NE(done.err.find("[TAVRIX] Config file /etc/tavrix/tavrix.dat does not exist !\n"),
                std::string::npos)
          << "stderr:\n"
          << done.err;
      EXPECT_NE(done.out.find("[Kivo] Calibration not saved: the settings file "
                              "/etc/tavrix/tavrix.dat could not be written\n"),
                std::string::npos)
          << "stdout:\n"
          << done.out;
      break;
    case Outcome::kNoFreshData:
      EXPECT_EQ(done.status, 1) << done.err;
      EXPECT_NE(done.out.find("[Kivo] Calibration not saved: no new touch data from the driver "
                              "for target 3 (1 of 4 targets)\n"),
                std::string::npos)
          << "stdout:\n"
          << done.out;
      EXPECT_EQ(read_file(kDefaultSettings), before);
      break;
  }
  if (c.outcome != Outcome::kStored) {
    EXPECT_FALSE(exists(kSettingChange));
    EXPECT_FALSE(exists(kCalibOk));
    EXPECT_FALSE(exists(kCalibStart)) << "the driver is left in calibration mode";
  }
  if (c.setting_change == SettingChangeAt::kHardLink) {
    // Its own inode with one name again, as before the link was planted.
    EXPECT_EQ(file_state(kVictim), victim_before) << "the other name's file was changed";
    EXPECT_EQ(read_file(kVictim), "precious");
    struct stat flag {
    }, victim{};
    ASSERT_EQ(lstat(kSettingChange, &flag), 0);
    ASSERT_EQ(lstat(kVictim, &victim), 0);
    EXPECT_NE(flag.st_ino, victim.st_ino) << "SettingChange still shares the other file";
    EXPECT_EQ(flag.st_nlink, 1u);
    EXPECT_EQ(victim.st_nlink, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(, SharedDirectory, ::testing::ValuesIn(kSharedCases), RowName());

// ---- a link swapped between the read of the old record and the write ------

enum class SwapFrom { kOwnFile, kRootLinkToPrivateSettings };

struct SwapCase {
  const char* name;
  SwapFrom from;
  const char* swapped_to;  // the planting user's link replaces tavrix.dat with this
};
void PrintTo(const SwapCase& row, std::ostream* out) { *out << row.name; }

const SwapCase kSwapCases[] = {
    // Followed at the write, the link would have the root-only file replaced.
    {"own_file_swapped_for_a_link_to_a_root_only_file", SwapFrom::kOwnFile, kSecret},
    // Followed at the write, the link would get root-only settings into the user's file.
    {"root_link_swapped_for_a_link_to_the_users_file", SwapFrom::kRootLinkToPrivateSettings,
     kUsersFile},
};

// Whether `pid` has a descriptor open on `path` (or on the file that had that
// name before a rename replaced it).
bool holds_open(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored);
    if (target == path || target == path + " (deleted)") return true;
  }
  return false;
}

class Swap : public KivoTest, public ::testing::WithParamInterface<SwapCase> {};

// strace holds the read of the old record for two seconds; the planting user
// swaps tavrix.dat while Kivo is inside it.
TEST_P(Swap, TheSettingsPathIsResolvedOnceForTheReadAndTheWrite) {
  const SwapCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(shared_driver_directory());
  const std::string before = recognisable_record();
  std::string read_path = kDefaultSettings;
  if (c.from == SwapFrom::kOwnFile) {
    ASSERT_TRUE(write_file(kDefaultSettings, before, 0644));
  } else {
    ASSERT_TRUE(make_dirs(kPrivateDir, 0700));
    ASSERT_TRUE(write_file(kPrivateSettings, secret_record(), 0600));
    ASSERT_EQ(symlink(kPrivateSettings, kDefaultSettings), 0);
    read_path = kPrivateSettings;
  }
  ASSERT_TRUE(write_file(kUsersFile, "the user's own bytes\n", 0644));
  ASSERT_EQ(chown(kUsersFile, kNobody, kNobody), 0);
  const std::string secret_before = file_state(kSecret);
  const std::string users_before = file_state(kUsersFile);
  ASSERT_NO_FATAL_FAILURE(start_x());

  launch_under({"strace", "-f", "-o", "/dev/null", "-e", "quiet=all", "-P", kDefaultSettings, "-P",
                read_path, "-e", "inject=read,pread64:delay_exit=2000000:when=1"},
               {"4"});
  const pid_t kivo = wrapped_kivo_pid();
  ASSERT_GT(kivo, 0) << "strace started no Kivo: " << kivo_->finish(Millis(0)).err;
  const std::vector<Point> targets = shown_targets(4);
  const std::vector<Sample> samples = distinct_samples(4, 1);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k;
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    ASSERT_NO_FATAL_FAILURE(put_sample(samples[k]));
    ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
  }
  ASSERT_TRUE(wait_until([&] { return holds_open(kivo, read_path); }, Millis(5000), Millis(2)))
      << "Kivo never read the old record";
  // As the planting user would: a new link, renamed over the name.
  const std::string planted = std::string(kTavrixDir) + "/.planted";
  ASSERT_NO_FATAL_FAILURE(plant_foreign_link(c.swapped_to, planted.c_str()));
  ASSERT_EQ(rename(planted.c_str(), kDefaultSettings), 0);
  const bool swapped_in_time = holds_open(kivo, read_path);
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  ASSERT_TRUE(swapped_in_time) << "the read ended before the swap; the test cannot tell";
  EXPECT_EQ(file_state(kSecret), secret_before);
  EXPECT_EQ(file_state(kUsersFile), users_before);
  EXPECT_EQ(leaks(), "") << "root-only bytes in a file the user can read";
  if (c.from == SwapFrom::kRootLinkToPrivateSettings) {
    // The write went where the read had been: root's own file, its mode kept.
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(describe_file(kPrivateSettings),
              describe_record(calibrated_record(secret_record(), 4, samples)));
    EXPECT_EQ(file_mode(kPrivateSettings), 0600);
  }
}

INSTANTIATE_TEST_SUITE_P(, Swap, ::testing::ValuesIn(kSwapCases), RowName());

}  // namespace
}  // namespace e2e
