// The shipped Kivo, run by root, in a driver directory that an unprivileged
// user (nobody) may write: what that user plants there must not make Kivo
// write, read into the record, or leak anyone else's file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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
// kAskedAgain: the planted CalibData is refused, and the target touched again
// with the driver's own sample stores the run. kCannotRead: the settings file
// is behind a link that is not followed, so nothing is stored over it.
enum class Outcome { kStored, kCannotRead, kAskedAgain };

struct SharedCase {
  const char* name;
  SettingsAt settings;
  ThirdSample third;  // what CalibData is at the third touch
  SettingChangeAt setting_change;
  Outcome outcome;
};
void PrintTo(const SharedCase& row, std::ostream* out) { *out << row.name; }

const SharedCase kSharedCases[] = {
    {"foreign_link_at_settings_to_a_root_only_file", SettingsAt::kForeignLinkToSecret, ThirdSample::kFresh,
     SettingChangeAt::kNothing, Outcome::kCannotRead},
    {"root_link_at_settings_to_a_file_elsewhere", SettingsAt::kRootLinkElsewhere, ThirdSample::kFresh,
     SettingChangeAt::kNothing, Outcome::kStored},
    {"foreign_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kForeignLink, SettingChangeAt::kNothing,
     Outcome::kAskedAgain},
    {"root_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kRootLink, SettingChangeAt::kNothing,
     Outcome::kStored},
    {"hard_link_at_calib_data", SettingsAt::kOwnFile, ThirdSample::kHardLink, SettingChangeAt::kNothing,
     Outcome::kAskedAgain},
    {"hard_link_at_setting_change", SettingsAt::kOwnFile, ThirdSample::kFresh, SettingChangeAt::kHardLink,
     Outcome::kStored},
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
    if (c.outcome == Outcome::kAskedAgain && k == 2) {
      ASSERT_NO_FATAL_FAILURE(touch_refused(targets[k], 3, 1));
      ASSERT_NO_FATAL_FAILURE(put_sample(samples[k]));
    }
    ASSERT_TRUE(click(display_name(), targets[k].x, targets[k].y));
  }
  const Finished done = finish_kivo();

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(file_state(kSecret), secret_before);
  EXPECT_EQ(file_state(kSecretSample), secret_sample_before);
  EXPECT_EQ(leaks(), "") << "root-only bytes in a file the user can read";
  EXPECT_EQ(done.out.find(ask_again_line(3) + "\n") != std::string::npos, c.outcome == Outcome::kAskedAgain)
      << "stdout:\n"
      << done.out;
  switch (c.outcome) {
    case Outcome::kAskedAgain:
    case Outcome::kStored:
      EXPECT_EQ(done.status, 0) << done.err;
      expect_committed(settings, calibrated_record(before, 4, samples),
                       c.settings == SettingsAt::kOwnFile ? 0644 : 0640);
      if (c.settings == SettingsAt::kRootLinkElsewhere) {
        EXPECT_EQ(file_state(kDefaultSettings), link_before) << "the link did not stay";
      }
      break;
    case Outcome::kCannotRead:
      EXPECT_EQ(done.status, 1) << done.err;
      EXPECT_EQ(file_state(kDefaultSettings), link_before) << "the planted link was changed";
      // Refused at the read, before anything is written.
      EXPECT_NE(done.err.find("[TAVRIX] Config file /etc/tavrix/tavrix.dat does not exist !\n"
                              "[Kivo] cannot read /etc/tavrix/tavrix.dat: the symbolic link /etc/tavrix/tavrix.dat "
                              "belongs to uid 65534 and is not followed\n"),
                std::string::npos)
          << "stderr:\n"
          << done.err;
      EXPECT_EQ(done.err.find("Cannot write"), std::string::npos) << "stderr:\n" << done.err;
      EXPECT_NE(done.out.find("[Kivo] Calibration not saved: the settings file "
                              "/etc/tavrix/tavrix.dat could not be read\n"),
                std::string::npos)
          << "stdout:\n"
          << done.out;
      break;
  }
  if (c.outcome == Outcome::kCannotRead) {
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

// ---- a swap loop of the planting user against every hop of the path -------

const std::string kTxdat = program_beside_kivo("txdat");

// A process of the planting user, with its ids and nothing else, that swaps
// two names of the driver directory with renameat2(RENAME_EXCHANGE) as fast
// as it can until it is stopped, and counts the swaps that took.
class SwapLoop {
 public:
  SwapLoop(const std::string& a, const std::string& b) {
    void* shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    swaps_ = static_cast<long*>(shared);
    *swaps_ = 0;
    pid_ = fork();
    if (pid_ == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(3);
      }
      for (;;) {
        if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
          __atomic_add_fetch(swaps_, 1, __ATOMIC_RELAXED);
        }
      }
    }
  }
  ~SwapLoop() { stop(); }
  SwapLoop(const SwapLoop&) = delete;
  SwapLoop& operator=(const SwapLoop&) = delete;

  bool running() const { return pid_ > 0; }
  long swaps() const { return swaps_ == nullptr ? 0 : __atomic_load_n(swaps_, __ATOMIC_RELAXED); }
  // Ends the loop; the count stays readable.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  long* swaps_ = nullptr;
};

enum class SwappedHop { kSettingsLink, kStoreDirectory };

struct RaceCase {
  const char* name;
  SwappedHop hop;
};
void PrintTo(const RaceCase& row, std::ostream* out) { *out << row.name; }

const RaceCase kRaceCases[] = {
    // tavrix.dat, root's link to root's file elsewhere, swaps places with a
    // link of the user's to a root-only file.
    {"root_link_at_settings_swapped_with_a_link_to_a_root_only_file", SwappedHop::kSettingsLink},
    // tavrix.dat -> store/tavrix.dat; the directory store swaps places with
    // a link of the user's to a root-only directory.
    {"directory_on_the_way_swapped_with_a_link_to_a_root_only_directory", SwappedHop::kStoreDirectory},
};

constexpr int kResetRuns = 300;
constexpr int kKivoRuns = 3;

class Race : public KivoTest, public ::testing::WithParamInterface<RaceCase> {};

// Whatever a check saw, the use meets the same object: the root-only file
// and directory keep every byte, and nothing root-only lands where the user
// can read it, over a few hundred resets and a few whole calibrations.
TEST_P(Race, ALinkSwappedAtAnyMomentRedirectsNothing) {
  const RaceCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(shared_driver_directory());
  ASSERT_TRUE(make_dirs(kPrivateDir, 0700));
  ASSERT_TRUE(write_file(kPrivateSettings, secret_record(), 0600));
  const std::string swap_with = std::string(kTavrixDir) + "/.swap";
  std::string swapped = kDefaultSettings;
  if (c.hop == SwappedHop::kSettingsLink) {
    ASSERT_TRUE(write_file(kRealSettings, recognisable_record(), 0640));
    ASSERT_EQ(symlink(kRealSettings, kDefaultSettings), 0);
    ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kSecret, swap_with.c_str()));
  } else {
    swapped = std::string(kTavrixDir) + "/store";
    ASSERT_TRUE(make_dirs(swapped, 0755));
    ASSERT_TRUE(write_file(swapped + "/tavrix.dat", recognisable_record(), 0644));
    ASSERT_EQ(symlink("store/tavrix.dat", kDefaultSettings), 0);
    ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kPrivateDir, swap_with.c_str()));
  }
  const std::string secret_before = file_state(kSecret);
  const std::string private_before = states_in(kPrivateDir);
  ASSERT_NO_FATAL_FAILURE(start_x());

  SwapLoop loop(swapped, swap_with);
  ASSERT_TRUE(loop.running());
  ASSERT_TRUE(wait_until([&] { return loop.swaps() > 0; }, Millis(5000))) << "the user's swaps never took";

  int reset_stored = 0, reset_refused = 0;
  for (int run = 0; run < kResetRuns; ++run) {
    const Finished reset = run_tool({kTxdat, "reset"}, "", scratch() + "/reset");
    ASSERT_TRUE(reset.exited) << "run " << run;
    ASSERT_TRUE(reset.status == 0 || reset.status == 1) << "run " << run << ": " << reset.err;
    // A refusal is the store's own, when the walk met the user's link.
    if (reset.status == 1) {
      ASSERT_EQ(reset.err, "Cannot write to /etc/tavrix/tavrix.dat\n") << "run " << run;
    }
    ++(reset.status == 0 ? reset_stored : reset_refused);
  }
  const long swaps_in_resets = loop.swaps();

  // The settings file the user's swaps do not move: root's file elsewhere,
  // or the one in the directory that is swapped, reached through a
  // descriptor of that directory.
  const int store_fd = open(swapped.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string real_settings = c.hop == SwappedHop::kSettingsLink
                                        ? std::string(kRealSettings)
                                        : "/proc/self/fd/" + std::to_string(store_fd) + "/tavrix.dat";
  ASSERT_TRUE(c.hop == SwappedHop::kSettingsLink || store_fd >= 0);
  int kivo_stored = 0, kivo_refused = 0;
  for (int run = 0; run < kKivoRuns; ++run) {
    SCOPED_TRACE(testing::Message() << "Kivo run " << run);
    const std::string settings_before = file_state(real_settings);
    launch({"4"});
    ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), distinct_samples(4, 1)));
    const Finished done = finish_kivo();
    ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    ASSERT_TRUE(done.status == 0 || done.status == 1) << done.err;
    // A refusal comes when the walk met the user's link, at the read of the
    // old record: nothing is stored.
    if (done.status == 1) {
      ASSERT_NE(done.err.find("[Kivo] cannot read /etc/tavrix/tavrix.dat: the symbolic link "), std::string::npos)
          << done.err;
      ASSERT_NE(done.out.find("[Kivo] Calibration not saved: the settings file /etc/tavrix/tavrix.dat could not be "
                              "read\n"),
                std::string::npos)
          << done.out;
      EXPECT_EQ(file_state(real_settings), settings_before) << "a refused run changed the settings file";
    }
    ++(done.status == 0 ? kivo_stored : kivo_refused);
  }
  if (store_fd >= 0) close(store_fd);
  loop.stop();
  std::printf("---- %s: %ld swaps in all, %ld during %d txdat reset (%d stored, %d refused), "
              "%d Kivo runs (%d stored, %d refused)\n",
              c.name, loop.swaps(), swaps_in_resets, kResetRuns, reset_stored, reset_refused, kKivoRuns,
              kivo_stored, kivo_refused);
  RecordProperty("swaps", std::to_string(loop.swaps()));

  EXPECT_EQ(file_state(kSecret), secret_before);
  EXPECT_EQ(states_in(kPrivateDir), private_before) << "something landed in the root-only directory";
  EXPECT_EQ(leaks(), "") << "root-only bytes in a file the user can read";
}

INSTANTIATE_TEST_SUITE_P(, Race, ::testing::ValuesIn(kRaceCases), RowName());

// ---- txdat through a link the planting user owns ---------------------------

enum class Planted { kLinkAtSettings, kLinkAsDirectoryOnTheWay };

struct ReaderCase {
  const char* name;
  Planted planted;
  std::vector<std::string> args;
  int status;
  bool reason_on_stdout;  // else on stderr
};
void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.name; }

const ReaderCase kReaderCases[] = {
    {"show_through_a_link_at_settings", Planted::kLinkAtSettings, {"show"}, 2, false},
    {"show_json_through_a_link_at_settings", Planted::kLinkAtSettings, {"show", "--json"}, 2, false},
    {"check_through_a_link_at_settings", Planted::kLinkAtSettings, {"check"}, 2, true},
    {"fit_through_a_link_at_settings", Planted::kLinkAtSettings, {"fit", "--screen", "1024x768"}, 2, false},
    {"doctor_through_a_link_at_settings", Planted::kLinkAtSettings, {"doctor"}, 1, true},
    {"doctor_json_through_a_link_at_settings", Planted::kLinkAtSettings, {"doctor", "--json"}, 1, true},
    {"show_through_a_directory_link", Planted::kLinkAsDirectoryOnTheWay, {"show"}, 2, false},
    {"check_through_a_directory_link", Planted::kLinkAsDirectoryOnTheWay, {"check"}, 2, true},
    {"doctor_through_a_directory_link", Planted::kLinkAsDirectoryOnTheWay, {"doctor"}, 1, true},
};

// What txdat prints of a record that only root may read, when asked directly:
// the lines that would give it away anywhere else.
std::vector<std::string> tells_of(const std::string& path) {
  std::vector<std::string> tells;
  const Finished text = run_tool({kTxdat, "show", path}, "", "/etc/kivo-e2e/show-direct");
  const Finished json = run_tool({kTxdat, "show", "--json", path}, "", "/etc/kivo-e2e/show-direct-json");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(json.status, 0) << json.err;
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("setting", 0) == 0 || line.rfind("crc", 0) == 0) tells.push_back(line.substr(14));
  }
  for (const char* field : {"\"setting_bytes\": [", "\"setting_words\": [", "\"crc\": "}) {
    const size_t at = json.out.find(field);
    if (at != std::string::npos) tells.push_back(json.out.substr(at, json.out.find_first_of("],", at + strlen(field)) - at));
  }
  const Finished check = run_tool({kTxdat, "check", path}, "", "/etc/kivo-e2e/check-direct");
  const size_t crc = check.out.find("CRC 0x");
  if (crc != std::string::npos) tells.push_back(check.out.substr(crc, 14));
  EXPECT_GE(tells.size(), 6u) << text.out << json.out << check.out;
  return tells;
}

class ForeignLinkReader : public KivoTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ForeignLinkReader, RefusesWithKivosReasonAndPrintsNothingOfTheTarget) {
  const ReaderCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(shared_driver_directory());
  ASSERT_TRUE(make_dirs(kPrivateDir, 0700));
  ASSERT_TRUE(write_file(kPrivateSettings, secret_record(), 0600));
  std::string refused_link = kDefaultSettings;
  std::vector<std::string> tells;
  if (c.planted == Planted::kLinkAtSettings) {
    ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kSecret, kDefaultSettings));
    tells = tells_of(kSecret);
  } else {
    // Root's link into store, and store the user's link to a root-only directory.
    refused_link = std::string(kTavrixDir) + "/store";
    ASSERT_EQ(symlink("store/real.dat", kDefaultSettings), 0);
    ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kPrivateDir, refused_link.c_str()));
    tells = tells_of(kPrivateSettings);
  }
  std::vector<std::string> argv = {kTxdat};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const Finished run = run_tool(argv, "", scratch() + "/txdat");

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status) << "stdout:\n" << run.out << "stderr:\n" << run.err;
  const std::string reason = "the symbolic link " + refused_link + " belongs to uid 65534 and is not followed";
  EXPECT_NE((c.reason_on_stdout ? run.out : run.err).find(reason), std::string::npos)
      << "stdout:\n" << run.out << "stderr:\n" << run.err;
  for (const std::string& tell : tells) {
    EXPECT_EQ(run.out.find(tell), std::string::npos) << "printed the target's " << tell;
    EXPECT_EQ(run.err.find(tell), std::string::npos) << "printed the target's " << tell;
  }
  if (c.args[0] == "doctor") {
    EXPECT_NE(run.out.find("problem"), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(, ForeignLinkReader, ::testing::ValuesIn(kReaderCases), RowName());

// ---- a driver directory of another group --------------------------------------------

// The group the README's set-up gives /etc/tavrix; no member is needed.
constexpr gid_t kKioskGroup = 1235;

enum class Writer { kKivo, kTxdatReset };

struct GroupDirectoryCase {
  const char* name;
  Writer writer;
  mode_t mask;
  const char* sudo_uid;  // nullptr: a root shell
};
void PrintTo(const GroupDirectoryCase& row, std::ostream* out) { *out << row.name; }

const GroupDirectoryCase kGroupDirectories[] = {
    {"kivo_from_a_root_shell_umask_022", Writer::kKivo, 022, nullptr},
    {"kivo_from_a_root_shell_umask_002", Writer::kKivo, 002, nullptr},
    {"kivo_through_sudo_umask_022", Writer::kKivo, 022, "1234"},
    {"kivo_through_sudo_umask_002", Writer::kKivo, 002, "1234"},
    {"txdat_reset_umask_022", Writer::kTxdatReset, 022, nullptr},
    {"txdat_reset_umask_002", Writer::kTxdatReset, 002, nullptr},
};

class GroupDirectory : public KivoTest, public ::testing::WithParamInterface<GroupDirectoryCase> {};

// /etc/tavrix 0775 root:1235 without a kivo.lock: the new lock file was judged
// "another group" before it had the directory's group, replaced eight times,
// and neither Kivo nor txdat reset could take the lock.
TEST_P(GroupDirectory, TakesTheRunLockUnderAnyUmask) {
  const GroupDirectoryCase& c = GetParam();
  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  ASSERT_EQ(chown(kTavrixDir, 0, kKioskGroup), 0);
  ASSERT_EQ(chmod(kTavrixDir, 0775), 0);
  const std::string lock_file = std::string(kTavrixDir) + "/kivo.lock";
  ASSERT_FALSE(exists(lock_file));

  const mode_t mask_before = umask(c.mask);
  if (c.writer == Writer::kKivo) {
    ASSERT_NO_FATAL_FAILURE(start_x());
    std::map<std::string, std::string> env;
    if (c.sudo_uid != nullptr) env["SUDO_UID"] = c.sudo_uid;
    launch({"4"}, env);
    umask(mask_before);
    const std::vector<Sample> samples = distinct_samples(4, 1);
    ASSERT_NO_FATAL_FAILURE(touch_all(shown_targets(4), samples));
    const Finished done = finish_kivo();
    ASSERT_TRUE(done.exited) << done.err;
    EXPECT_EQ(done.status, 0) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
  } else {
    const Finished done = run_tool({kTxdat, "reset"}, "", scratch() + "/txdat");
    umask(mask_before);
    ASSERT_TRUE(done.exited);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out.rfind("/etc/tavrix/tavrix.dat: factory settings written\n", 0), 0u) << done.out;
    EXPECT_EQ(done.err, "");
  }
  struct stat lock {};
  ASSERT_EQ(lstat(lock_file.c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
  EXPECT_EQ(lock.st_gid, kKioskGroup);
}

INSTANTIATE_TEST_SUITE_P(, GroupDirectory, ::testing::ValuesIn(kGroupDirectories), RowName());

// ---- the in-place write through a second name ------------------------------------

const char kSharedLog[] = "/etc/tavrix/shared.log";

struct SecondNameCase {
  const char* name;
  bool second_name;  // tavrix.dat is the planting user's hard link to root's shared.log
};
void PrintTo(const SecondNameCase& row, std::ostream* out) { *out << row.name; }

const SecondNameCase kSecondNames[] = {
    {"a_second_name_of_roots_log", true},
    {"a_file_of_one_name", false},
};

class SecondName : public KivoTest, public ::testing::WithParamInterface<SecondNameCase> {};

// With the directory's inodes used up no temporary can be made, and the store
// used to write in place: through the user's hard link that cut root's
// 1000-byte shared.log to the 136-byte record, and txdat reset said "factory
// settings written". A full directory now stores nothing at all, whatever
// names the file has (in place, only a file of one name or a mount point is
// written; the store rows show those).
TEST_P(SecondName, AFullDirectoryWritesNoFileInPlaceWhateverItsNames) {
  const SecondNameCase& c = GetParam();
  std::string why;
  ASSERT_TRUE(system_->mount_tmpfs(kTavrixDir, 1 << 20, false, &why, "nr_inodes=24")) << why;
  ASSERT_EQ(chmod(kTavrixDir, 0777), 0);
  ASSERT_TRUE(write_file(kSharedLog, std::string(1000, 'L'), 0666));
  ASSERT_TRUE(write_file(kSettingChange, "OK", 0666));
  std::string plant = "i=0; while : > /etc/tavrix/fill$i 2>/dev/null; do i=$((i+1)); done; : > /etc/tavrix/last";
  if (c.second_name) {
    plant = "ln /etc/tavrix/shared.log /etc/tavrix/tavrix.dat && " + plant;
  } else {
    ASSERT_TRUE(write_file(kDefaultSettings, recognisable_record(), 0644));
  }
  const Finished planted =
      run_tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "bash", "-c", plant}, "",
               scratch() + "/plant");
  ASSERT_TRUE(planted.exited);
  ASSERT_NE(planted.err.find("No space left on device"), std::string::npos) << planted.err;
  const std::string before = states_in(kTavrixDir);

  const Finished done = run_tool({kTxdat, "reset"}, "", scratch() + "/txdat");

  ASSERT_TRUE(done.exited);
  EXPECT_EQ(done.status, 1) << done.out;
  EXPECT_EQ(done.out, "");
  EXPECT_NE(done.err.find("Cannot write to /etc/tavrix/tavrix.dat\n"), std::string::npos) << done.err;
  EXPECT_EQ(read_file(kSharedLog), std::string(1000, 'L'));
  EXPECT_EQ(states_in(kTavrixDir), before) << "the refused write changed something";
}

INSTANTIATE_TEST_SUITE_P(, SecondName, ::testing::ValuesIn(kSecondNames), RowName());

}  // namespace
}  // namespace e2e
