// The settings record store: seal, factory record, reading, writing, and the
// flag it raises, against files in a private temporary tree.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "sample_reader.h"
#include "tavrix_files.h"
#include "driver_root.h"
#include "files.h"
#include "txdat.h"

namespace {

std::string bytes_of(const SettingsRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

SettingsRecord filled_record(uint8_t value) {
  SettingsRecord record;
  memset(&record, value, sizeof record);
  return record;
}

// Every fixed driver path lives below a fresh temporary root; "etc" exists,
// "etc/tavrix" does not until something creates it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(022);
  }

  std::string tavrix_dir() const { return root / "etc/tavrix"; }
  std::string setting_change() const { return root / "etc/tavrix/SettingChange"; }

  DriverRoot root{"etc"};
};

TEST(Crc, MatchesTheStandardCheckValueAndZlib) {
  const char check[] = "123456789";
  EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);

  std::mt19937 random(20261218);
  for (int round = 0; round < 200; ++round) {
    SettingsRecord record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<uint8_t>(random());
    const uLong expected = crc32(crc32(0L, Z_NULL, 0), bytes, kSealedBytes);
    ASSERT_EQ(record_crc(record), expected) << "round " << round;
  }
}

TEST(Crc, TheSealCoversTheFirst132BytesAndOnlyThem) {
  SettingsRecord record = factory_default_record();
  ASSERT_TRUE(seal_matches(record));
  record.setting_words[9] = store_le16(11);
  EXPECT_FALSE(seal_matches(record));
  seal(record);
  EXPECT_TRUE(seal_matches(record));
  const uLong expected = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(&record), kSealedBytes);
  EXPECT_EQ(load_le32(record.crc), expected);
  record.crc ^= store_le32(1);
  EXPECT_FALSE(seal_matches(record));
}

// A bounded read goes on after a partial read (a pipe fed in two pieces),
// stops at the end of the file, and hands back what came before an error.
TEST(ReadAll, TakesEveryPieceStopsAtTheEndAndKeepsWhatCameBeforeAnError) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(pipe_ends[0]);
    (void)!write(pipe_ends[1], "abc", 3);
    // The second piece only once the reader has taken the first alone.
    int waiting = 0;
    for (int k = 0; k < 5000 && ioctl(pipe_ends[1], FIONREAD, &waiting) == 0 && waiting > 0; ++k) usleep(1000);
    (void)!write(pipe_ends[1], "def", 3);
    _exit(0);
  }
  close(pipe_ends[1]);
  char bytes[16] = {};
  int error = -1;
  EXPECT_EQ(tavrix::read_all(pipe_ends[0], bytes, sizeof bytes, &error), 6u);  // the end of the pipe
  EXPECT_EQ(std::string(bytes, 6), "abcdef");
  EXPECT_EQ(error, 0);
  close(pipe_ends[0]);
  waitpid(writer, nullptr, 0);

  TempDir dir;
  const std::string path = dir / "f";
  ASSERT_TRUE(write_file(path, "0123456789"));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tavrix::read_all(fd, bytes, 4, &error), 4u);
  EXPECT_EQ(tavrix::read_all_at(fd, bytes, 3, 7, &error), 3u);  // from the offset, the position left alone
  EXPECT_EQ(std::string(bytes, 3), "789");
  EXPECT_EQ(tavrix::read_all(fd, bytes, 2, &error), 2u);
  EXPECT_EQ(std::string(bytes, 2), "45");
  close(fd);
  const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(tavrix::read_all(directory, bytes, 4, &error), 0u);
  EXPECT_EQ(error, EISDIR);
  close(directory);
}

TEST(PathComponents, DropEmptyOnesButTheLast) {
  const struct {
    const char* path;
    std::vector<std::string> components;
  } cases[] = {
      {"/etc/tavrix/tavrix.dat", {"etc", "tavrix", "tavrix.dat"}},
      {"a//b", {"a", "b"}},
      {"a/b/", {"a", "b", ""}},  // a trailing slash names no file
      {"name", {"name"}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(tavrix::path_components(c.path), c.components) << c.path;
}

TEST(FactoryRecord, IsByteForByteTheDriversDefault) {
  std::string expected = std::string("\x04\x00\x00\x00\x02\x01\x03\x03\x01\x00\x00\x00", 12) +
                         std::string("\x00\x00\x00\x00\xFF\x07\x00\x00\xFF\x07\xFF\x07\x00\x00\xFF\x07", 16) +
                         std::string(84, '\xFF') +
                         std::string("\x70\x03\x64\x00\xB0\x04\x64\x00\xF4\x01\x20\x00\x0A\x00\x0A\x00"
                                     "\x0A\x00\x0A\x00", 20) +
                         std::string("\x10\x6E\x23\xC4", 4);
  ASSERT_EQ(expected.size(), 136u);
  EXPECT_EQ(bytes_of(factory_default_record()), expected);
}

struct ReadCase {
  const char* name;
  int file_size;  // -1: no file
  bool wrong_crc;
  int bytes_replaced;
  Load load;
  tavrix::FileKind kind;
};

// The reader prints nothing; what it found is in its result.
TEST_F(StoreTest, ReadingLoadsWhatArrivesAndSaysWhatItFound) {
  const ReadCase cases[] = {
      {"missing", -1, false, 0, Load::kUnreadable, tavrix::FileKind::kMissing},
      {"short", 100, false, 100, Load::kShort, tavrix::FileKind::kRegular},
      {"long", 200, false, 136, Load::kWhole, tavrix::FileKind::kRegular},
      {"wrong crc", 136, true, 136, Load::kWhole, tavrix::FileKind::kRegular},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root / (std::string(c.name) + ".dat");
    std::string content;
    for (int i = 0; i < c.file_size; ++i) content += static_cast<char>(i * 7 + 1);
    if (c.wrong_crc) content.replace(132, 4, "\x01\x02\x03\x04");
    if (c.file_size >= 0) {
      ASSERT_TRUE(write_file(path, content));
    }

    SettingsRecord record = filled_record(0xAD);
    OutputCapture capture;
    const SettingsFile file(path.c_str());
    const SettingsRead read = load_settings(file, record);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(read.load, c.load);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.size, static_cast<size_t>(c.bytes_replaced));
    if (c.file_size < 0) {
      EXPECT_EQ(read.error, ENOENT);
    }
    const std::string loaded = bytes_of(record);
    EXPECT_EQ(loaded.substr(0, c.bytes_replaced), content.substr(0, c.bytes_replaced));
    EXPECT_EQ(loaded.substr(c.bytes_replaced), std::string(136 - c.bytes_replaced, '\xAD'));
  }
}

TEST_F(StoreTest, ReadingAFifoDoesNotWaitForAWriter) {
  const std::string path = root / "fifo.dat";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  SettingsRecord record = filled_record(0xAD);
  const SettingsFile file(path.c_str());
  const SettingsRead read = load_settings(file, record);
  EXPECT_EQ(read.load, Load::kUnreadable);
  EXPECT_EQ(read.kind, tavrix::FileKind::kNotRegular);
  EXPECT_EQ(read.why, "not a regular file");
  EXPECT_EQ(bytes_of(record), bytes_of(filled_record(0xAD)));
}

TEST_F(StoreTest, WritingCreatesTheDirectoryTheFileAndTheFlag) {
  umask(0);
  const std::string path = root / "etc/tavrix/tavrix.dat";
  const SettingsRecord record = factory_default_record();
  OutputCapture capture;
  EXPECT_TRUE(write_tavrix_dat(record, path.c_str()).stored);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(file_mode(tavrix_dir()), 0775);
  EXPECT_EQ(read_file(path), bytes_of(record));
  EXPECT_EQ(file_mode(path), 0644);  // a new settings file, whatever the umask
  EXPECT_EQ(read_file(setting_change()), "OK");
  EXPECT_EQ(file_mode(setting_change()), 0666);
}

// Whoever started Kivo chose the umask (pkexec keeps 077): the driver side
// must still read a new record and write the directory.
TEST_F(StoreTest, ModesOfWhatTheWriteCreatesDoNotFollowTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    std::filesystem::remove_all(tavrix_dir());
    umask(mask);
    const std::string path = root / "etc/tavrix/tavrix.dat";
    EXPECT_TRUE(write_tavrix_dat(factory_default_record(), path.c_str()).stored);
    EXPECT_EQ(file_mode(tavrix_dir()), 0775);
    EXPECT_EQ(file_mode(path), 0644);
    EXPECT_EQ(file_mode(setting_change()), 0666);
  }
  umask(022);
}

TEST_F(StoreTest, WritingRewritesAnExistingFlagAndKeepsTheFilesMode) {
  make_dirs(tavrix_dir());
  ASSERT_TRUE(write_file(setting_change(), "stale content from the driver"));
  chmod(setting_change().c_str(), 0600);
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(path, std::string(136, 'x')));
  chmod(path.c_str(), 0640);

  EXPECT_TRUE(write_tavrix_dat(filled_record(0x11), path.c_str()).stored);
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x11)));
  EXPECT_EQ(file_mode(path), 0640);
  EXPECT_EQ(read_file(setting_change()), "OK");
  EXPECT_EQ(file_mode(setting_change()), 0666);
}

// Each write keeps what the file held beside it, with the file's mode; undo
// puts that back and keeps the record it replaced, so a second undo goes forward.
TEST_F(StoreTest, AWriteKeepsThePreviousRecordAndUndoSwapsThemBack) {
  make_dirs(tavrix_dir());
  const std::string path = root / "etc/tavrix/tavrix.dat";
  const std::string previous = path + ".previous";
  EXPECT_TRUE(write_tavrix_dat(filled_record(0x11), path.c_str()).previous.none);
  EXPECT_FALSE(exists(previous)) << "a first write has nothing to keep";
  chmod(path.c_str(), 0640);

  const SettingsWrite second = write_tavrix_dat(filled_record(0x22), path.c_str());
  EXPECT_TRUE(second.stored && second.previous.kept) << second.previous.why;
  EXPECT_EQ(second.previous.path, previous);
  EXPECT_EQ(read_file(previous), bytes_of(filled_record(0x11)));
  EXPECT_EQ(file_mode(previous), 0640);

  for (uint8_t expected : {0x11, 0x22}) {
    ASSERT_EQ(unlink(setting_change().c_str()), 0);
    const SettingsFile file(path.c_str());
    const SettingsUndo undo = undo_tavrix_dat(file);
    EXPECT_TRUE(undo.found && undo.write.stored) << undo.why;
    EXPECT_EQ(read_file(path), bytes_of(filled_record(expected)));
    EXPECT_EQ(read_file(previous), bytes_of(filled_record(expected == 0x11 ? 0x22 : 0x11)));
    EXPECT_EQ(read_file(setting_change()), "OK");
  }
}

// Undo takes back only a copy this store could have made; anything else at
// the name leaves the settings file and the flag as they were.
TEST_F(StoreTest, UndoPutsBackOnlyAPreviousRecordOfOneNameBehindNoLink) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& previous)> plant;
    const char* why;
  };
  const std::string elsewhere = root / "elsewhere.dat";
  const Case cases[] = {
      {"missing", [](const std::string&) { return true; }, "No such file or directory"},
      {"a symbolic link",
       [&](const std::string& previous) {
         return write_file(elsewhere, bytes_of(filled_record(0x66))) &&
                symlink(elsewhere.c_str(), previous.c_str()) == 0;
       },
       "it is a symbolic link"},
      {"a second name",
       [&](const std::string& previous) {
         return write_file(elsewhere, bytes_of(filled_record(0x66))) && link(elsewhere.c_str(), previous.c_str()) == 0;
       },
       "it has another name too"},
      {"a directory", [](const std::string& previous) { return make_dirs(previous); }, "not a regular file"},
      {"a FIFO", [](const std::string& previous) { return mkfifo(previous.c_str(), 0644) == 0; }, "not a regular file"},
      // Another user who may write the directory planted it.
      {"another user's copy",
       [](const std::string& previous) {
         return write_file(previous, bytes_of(filled_record(0x66))) && chown(previous.c_str(), 65534, 65534) == 0;
       },
       "it belongs to uid 65534"},
  };
  make_dirs(tavrix_dir());
  const std::string path = root / "etc/tavrix/tavrix.dat";
  const std::string previous = path + ".previous";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(previous);
    remove_tree(elsewhere);
    remove_tree(setting_change());
    ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x33))));
    ASSERT_TRUE(c.plant(previous));
    const SettingsFile file(path.c_str());
    const SettingsUndo undo = undo_tavrix_dat(file);
    EXPECT_FALSE(undo.found);
    EXPECT_EQ(undo.why, c.why);
    EXPECT_EQ(read_file(path), bytes_of(filled_record(0x33)));
    EXPECT_FALSE(exists(setting_change()));
  }
}

// A link or a FIFO at the previous record's name is replaced, never followed,
// and a short settings file is kept and put back at its own length.
TEST_F(StoreTest, KeepingThePreviousRecordReplacesWhateverIsAtItsName) {
  make_dirs(tavrix_dir());
  const std::string path = root / "etc/tavrix/tavrix.dat";
  const std::string previous = path + ".previous";
  const std::string target = root / "target.dat";
  ASSERT_TRUE(write_file(target, "left alone"));
  ASSERT_EQ(symlink(target.c_str(), previous.c_str()), 0);
  ASSERT_TRUE(write_file(path, std::string(100, 's')));

  EXPECT_TRUE(write_tavrix_dat(filled_record(0x44), path.c_str()).previous.kept);
  EXPECT_EQ(read_file(target), "left alone");
  struct stat st {};
  ASSERT_EQ(lstat(previous.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(previous), std::string(100, 's'));

  const SettingsFile file(path.c_str());
  const SettingsUndo undo = undo_tavrix_dat(file);
  EXPECT_EQ(undo.size, 100u);
  EXPECT_EQ(read_file(path), std::string(100, 's'));
}

// The factory reset keeps the record it replaces too.
TEST_F(StoreTest, ResetKeepsTheRecordBeforeIt) {
  make_dirs(tavrix_dir());
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x55))));
  EXPECT_TRUE(reset_tavrix_dat().previous.kept);
  EXPECT_EQ(read_file(path + ".previous"), bytes_of(filled_record(0x55)));
  EXPECT_EQ(read_file(path), bytes_of(factory_default_record()));
}

TEST_F(StoreTest, WritingThroughASymbolicLinkReplacesItsTarget) {
  make_dirs(tavrix_dir());
  make_dirs(root / "data");
  const std::string target = root / "data/real.dat";
  const std::string link = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(target, "old"));
  ASSERT_EQ(symlink("../../data/real.dat", link.c_str()), 0);

  EXPECT_TRUE(write_tavrix_dat(filled_record(0x22), link.c_str()).stored);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), bytes_of(filled_record(0x22)));
}

// A chain the kernel itself would refuse (a loop, or more than 40 links) is
// not turned into a file: the links stay as they were.
TEST_F(StoreTest, LinkLoopsAndOverlongChainsAreNotWrittenThrough) {
  make_dirs(tavrix_dir());
  const std::string dir = root / "links";
  make_dirs(dir);
  auto chain = [&](const std::string& stem, int links, const std::string& last_target) {
    for (int i = 0; i < links; ++i) {
      const std::string next = i + 1 < links ? stem + std::to_string(i + 1) : last_target;
      EXPECT_EQ(symlink(next.c_str(), (dir + "/" + stem + std::to_string(i)).c_str()), 0);
    }
    return dir + "/" + stem + "0";
  };
  struct ChainCase {
    const char* name;
    std::string path;
    bool stored;
  };
  ASSERT_TRUE(write_file(dir + "/real.dat", "old"));
  const ChainCase cases[] = {
      {"a loop of two", chain("loop", 2, "loop0"), false},
      {"41 links", chain("long", 41, "real.dat"), false},
      {"40 links, as many as the kernel follows", chain("most", 40, "real.dat"), true},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before {};
    ASSERT_EQ(lstat(c.path.c_str(), &before), 0);
    OutputCapture capture;
    EXPECT_EQ(write_tavrix_dat(filled_record(0x31), c.path.c_str()).stored, c.stored);
    EXPECT_EQ(capture.err(), c.stored ? "" : "Cannot write to " + c.path + "\n");
    struct stat after {};
    ASSERT_EQ(lstat(c.path.c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (!c.stored) {
      EXPECT_EQ(read_file(dir + "/real.dat"), "old");  // nothing was written through
    }
  }
  EXPECT_EQ(read_file(dir + "/real.dat"), bytes_of(filled_record(0x31)));
}

// A flag that is a second name of another file gets a file of its own; the
// other file keeps its bytes and mode.
TEST_F(StoreTest, AFlagThatSharesAnInodeIsReplacedNotCut) {
  make_dirs(tavrix_dir());
  const std::string other = root / "etc/tavrix/other";
  ASSERT_TRUE(write_file(other, "someone's data"));
  chmod(other.c_str(), 0600);
  ASSERT_EQ(link(other.c_str(), setting_change().c_str()), 0);

  EXPECT_TRUE(write_tavrix_dat(filled_record(4), (root / "etc/tavrix/tavrix.dat").c_str()).stored);
  EXPECT_EQ(read_file(other), "someone's data");
  EXPECT_EQ(file_mode(other), 0600);
  struct stat st {};
  ASSERT_EQ(stat(setting_change().c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(read_file(setting_change()), "OK");
  EXPECT_EQ(file_mode(setting_change()), 0666);
}

// A run killed between writing and renaming leaves a named temporary; the
// next store clears it, and only its own kind.
TEST_F(StoreTest, AKilledRunsTemporaryGoesWithTheNextStore) {
  make_dirs(tavrix_dir());
  const std::string left = root / "etc/tavrix/.tavrix.dat.Ab12Cd";
  const std::string lookalike = root / "etc/tavrix/.tavrix.dat.keep-this-one";
  ASSERT_TRUE(write_file(left, "half a record"));
  ASSERT_TRUE(write_file(lookalike, "not ours"));
  EXPECT_TRUE(write_tavrix_dat(filled_record(5), (root / "etc/tavrix/tavrix.dat").c_str()).stored);
  EXPECT_FALSE(exists(left));
  EXPECT_EQ(read_file(lookalike), "not ours");
  EXPECT_EQ(names_in(tavrix_dir()), (std::vector<std::string>{".tavrix.dat.keep-this-one", "SettingChange", "tavrix.dat"}));
}

TEST_F(StoreTest, APathThatCannotBeWrittenRaisesNoFlag) {
  make_dirs(root / "a-directory.dat");
  const std::string unusable[] = {root / "no/such/dir/tavrix.dat", root / "a-directory.dat", ""};
  for (const std::string& path : unusable) {
    SCOPED_TRACE(path);
    OutputCapture capture;
    EXPECT_FALSE(write_tavrix_dat(filled_record(1), path.c_str()).stored);
    EXPECT_EQ(capture.err(), "Cannot write to " + path + "\n");
    EXPECT_EQ(file_mode(tavrix_dir()), 0775);  // still created, 0775 whatever the umask (022 here)
    EXPECT_FALSE(exists(setting_change()));
  }
}

TEST_F(StoreTest, ResetWritesTheDefaultPathWhateverPathIsInUse) {
  const std::string other = root / "elsewhere.dat";
  ASSERT_TRUE(write_file(other, "calibration in progress"));
  EXPECT_TRUE(reset_tavrix_dat().stored);
  EXPECT_EQ(read_file(root / "etc/tavrix/tavrix.dat"), bytes_of(factory_default_record()));
  EXPECT_EQ(read_file(other), "calibration in progress");
  EXPECT_EQ(read_file(setting_change()), "OK");
}

TEST_F(StoreTest, APlantedLinkAtAFlagPathLeavesItsTargetAlone) {
  make_dirs(tavrix_dir());
  const std::string victim = root / "victim";
  ASSERT_TRUE(write_file(victim, "precious"));
  chmod(victim.c_str(), 0600);
  ASSERT_EQ(symlink(victim.c_str(), setting_change().c_str()), 0);
  const std::string path = root / "etc/tavrix/tavrix.dat";

  {
    OutputCapture capture;
    const SettingsWrite written = write_tavrix_dat(filled_record(3), path.c_str());
    EXPECT_TRUE(written.stored);  // the record itself is stored
    EXPECT_FALSE(written.setting_change.raised);
    EXPECT_EQ(written.setting_change.path, setting_change());
    EXPECT_EQ(written.setting_change.why, "it is a symbolic link");
    EXPECT_EQ(capture.err(), "");  // the program that stored it says so, with its own tag
  }
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(file_mode(victim), 0600);
  EXPECT_FALSE(tavrix::raise_flag(tavrix::kSettingChange, tavrix::FlagMode::kWorldWritable).raised);
  EXPECT_EQ(read_file(victim), "precious");
}

// The failure cases need filesystems that refuse: this process gets a mount
// namespace of its own (root only), so the mounts vanish with it.
class RefusingFilesystemTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "needs root for a private mount namespace";
    make_dirs(tavrix_dir());
  }

  // Takes every free block of the filesystem that holds dir.
  static void fill_up(const std::string& dir) {
    const int filler = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(512, 'f');
    while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
    }
    if (filler >= 0) close(filler);
  }

  // The settings directory on its own tiny tmpfs, holding the old record.
  std::string settings_on_tmpfs(const char* options) {
    const std::string dir = root / "mnt";
    make_dirs(dir);
    EXPECT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, options), 0) << strerror(errno);
    EXPECT_TRUE(write_file(dir + "/tavrix.dat", bytes_of(filled_record(0x5A))));
    return dir;
  }
};

TEST_F(RefusingFilesystemTest, AFullDiskLeavesTheOldRecordAndNoFlag) {
  const std::string dir = settings_on_tmpfs("size=8k");
  fill_up(dir);  // an earlier version truncated the file first

  OutputCapture capture;
  EXPECT_FALSE(write_tavrix_dat(filled_record(0x77), (dir + "/tavrix.dat").c_str()).stored);
  EXPECT_EQ(capture.err(), "Warning, fwrite() not complete!\n");
  EXPECT_EQ(read_file(dir + "/tavrix.dat"), bytes_of(filled_record(0x5A)));
  EXPECT_FALSE(exists(setting_change()));
}

// The driver looks only at whether a flag exists, so one whose two bytes do
// not fit stays, empty, rather than vanishing.
TEST_F(RefusingFilesystemTest, AFlagOnAFullDiskIsRaisedEmpty) {
  const std::string dir = tavrix_dir();
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k"), 0) << strerror(errno);
  fill_up(dir);
  EXPECT_TRUE(tavrix::raise_flag(tavrix::kCalibStart, tavrix::FlagMode::kAsCreated).raised);
  EXPECT_EQ(read_file(dir + "/CalibStart"), "");
}

TEST_F(RefusingFilesystemTest, AReadOnlyDirectoryAndFileLeaveTheOldRecordAndNoFlag) {
  const std::string dir = settings_on_tmpfs("size=64k");
  ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string path = dir + "/tavrix.dat";

  OutputCapture capture;
  EXPECT_FALSE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
  EXPECT_EQ(capture.err(), "Cannot write to " + path + "\n");
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x5A)));
  EXPECT_FALSE(exists(setting_change()));
}

TEST_F(RefusingFilesystemTest, ADirectoryThatRefusesNewFilesIsWrittenInPlace) {
  const std::string dir = settings_on_tmpfs("size=64k");
  const std::string writable = root / "writable.dat";
  ASSERT_TRUE(write_file(writable, bytes_of(filled_record(0x5A)) + "trailing bytes"));
  const std::string path = dir + "/tavrix.dat";
  ASSERT_EQ(mount(writable.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  EXPECT_TRUE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x77)));
  EXPECT_EQ(read_file(setting_change()), "OK");
}

// In place, the bytes reach every name of the file: only a file of one name,
// or the mount point of a file bind-mounted there, is written so.
TEST_F(RefusingFilesystemTest, InPlaceOnlyAFileOfOneNameOrAMountPointIsWritten) {
  const std::string dir = settings_on_tmpfs("size=64k,nr_inodes=16");
  const std::string path = dir + "/tavrix.dat", other = dir + "/shared.log";
  const std::string log(1000, 'L');
  ASSERT_TRUE(write_file(other, log));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
  // No inode is left for a temporary: a full directory stores nothing, and
  // nothing reaches the other name.
  for (int i = 0; write_file(dir + "/fill" + std::to_string(i), ""); ++i) {
  }
  {
    OutputCapture capture;
    EXPECT_FALSE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
    EXPECT_EQ(capture.err(), "Cannot write to " + path + "\n");
  }
  EXPECT_EQ(read_file(other), log);
  EXPECT_FALSE(exists(setting_change()));

  // The same file with two names, bind-mounted there: the mount point is the
  // settings file, written in place without a temporary, full directory or not.
  const std::string mounted = root / "mounted.dat";
  ASSERT_TRUE(write_file(mounted, bytes_of(filled_record(0x5A))));
  ASSERT_EQ(link(mounted.c_str(), (root / "second-name.dat").c_str()), 0);
  ASSERT_EQ(mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_TRUE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
  EXPECT_EQ(read_file(root / "second-name.dat"), bytes_of(filled_record(0x77)));
}

}  // namespace

namespace {

// What an unprivileged caller may do to a file it does not own: a forked
// child drops to "nobody" and writes; the parent checks what is left.
class OtherOwnerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    make_dirs(tavrix_dir());
    chmod(tavrix_dir().c_str(), 0777);  // the directory would allow a rename
    chmod(root.path().c_str(), 0755);
  }

  // Exit status of a child that writes `record` to `path` as nobody.
  int write_as_nobody(const std::string& path, const SettingsRecord& record) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(write_tavrix_dat(record, path.c_str()).stored ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(OtherOwnerTest, AFileTheCallerMayNotWriteIsNotReplacedThroughTheDirectory) {
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
  } rows[] = {
      {"roots_0644_file", 0, 0644},
      // The caller's own file, which a rename would keep its owner: still
      // refused, since the caller made it read-only.
      {"the_callers_own_read_only_file", 65534, 0444},
  };
  const std::string path = root / "etc/tavrix/tavrix.dat";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    remove_tree(path);
    ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x5A))));
    ASSERT_EQ(chown(path.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    EXPECT_EQ(write_as_nobody(path, filled_record(0x77)), 1);
    EXPECT_EQ(read_file(path), bytes_of(filled_record(0x5A)));
    EXPECT_EQ(file_mode(path), static_cast<int>(row.mode));
  }
}

// Others may write the driver directory: a link they own is not followed,
// neither to read the old record nor to write the new one, whereas root's own
// link is.
TEST_F(OtherOwnerTest, OnlyLinksOfRootOrTheCallerAreFollowed) {
  const std::string secret = root / "secret";
  ASSERT_TRUE(write_file(secret, std::string(136, 'S')));
  chmod(secret.c_str(), 0600);
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0);
  ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);

  SettingsRecord record = filled_record(0xAD);
  {
    OutputCapture capture;
    const SettingsFile file(path.c_str());
    const SettingsRead read = load_settings(file, record);
    EXPECT_EQ(read.kind, tavrix::FileKind::kRefusedLink);
    EXPECT_EQ(read.why, "the symbolic link " + path + " belongs to uid 65534 and is not followed");
    EXPECT_FALSE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
    EXPECT_EQ(capture.err(), "Cannot write to " + path + "\n");
  }
  EXPECT_EQ(bytes_of(record), bytes_of(filled_record(0xAD)));
  EXPECT_EQ(read_file(secret), std::string(136, 'S'));
  EXPECT_FALSE(exists(setting_change()));

  ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
  {
    const SettingsFile file(path.c_str());
    EXPECT_EQ(load_settings(file, record).size, 136u);
  }
  EXPECT_TRUE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
  EXPECT_EQ(read_file(secret), bytes_of(filled_record(0x77)));
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Root can give the new file the old one's owner, so it still replaces by
// rename: the old inode keeps the old bytes for whoever holds it open.
TEST_F(OtherOwnerTest, RootReplacingAnotherUsersFileKeepsItsOwnerAndGroup) {
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x5A))));
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  chmod(path.c_str(), 0644);
  const int old_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_file, 0);

  EXPECT_TRUE(write_tavrix_dat(filled_record(0x77), path.c_str()).stored);
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x77)));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(file_mode(path), 0644);
  std::string old_bytes(kRecordSize, '\0');
  EXPECT_EQ(pread(old_file, old_bytes.data(), old_bytes.size(), 0), static_cast<ssize_t>(kRecordSize));
  EXPECT_EQ(old_bytes, bytes_of(filled_record(0x5A))) << "written in place, not renamed";
  close(old_file);
}

// A caller other than root trusts root's links as it trusts its own.
TEST_F(OtherOwnerTest, ACallerOtherThanRootFollowsALinkOfRoot) {
  const std::string target = root / "shared.dat";
  ASSERT_TRUE(write_file(target, bytes_of(filled_record(0x5A))));
  chmod(target.c_str(), 0666);
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);  // root's own link
  EXPECT_EQ(write_as_nobody(path, filled_record(0x77)), 0);
  EXPECT_EQ(read_file(target), bytes_of(filled_record(0x77)));
}

// What only looks like a leftover temporary stays: one of another user, one
// with a second name, a link (to a file that would qualify) and a FIFO.
TEST_F(OtherOwnerTest, TheCleanUpRemovesOnlyThisUsersOwnOneLinkFiles) {
  const std::string dir = tavrix_dir();
  ASSERT_TRUE(write_file(dir + "/.tavrix.dat.Own001", "ours"));
  ASSERT_TRUE(write_file(dir + "/.tavrix.dat.Nobody", "theirs"));
  ASSERT_EQ(chown((dir + "/.tavrix.dat.Nobody").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(write_file(dir + "/hard-other", "a second name"));
  ASSERT_EQ(link((dir + "/hard-other").c_str(), (dir + "/.tavrix.dat.Hard01").c_str()), 0);
  ASSERT_TRUE(write_file(dir + "/link-target", "one name only"));
  ASSERT_EQ(symlink("link-target", (dir + "/.tavrix.dat.Link01").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/.tavrix.dat.Fifo01").c_str(), 0600), 0);

  EXPECT_TRUE(write_tavrix_dat(filled_record(5), (dir + "/tavrix.dat").c_str()).stored);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".tavrix.dat.Fifo01", ".tavrix.dat.Hard01", ".tavrix.dat.Link01",
                                             ".tavrix.dat.Nobody", "SettingChange", "hard-other", "link-target",
                                             "tavrix.dat"}));
}

TEST_F(OtherOwnerTest, AWritableFileOfAnotherOwnerKeepsItsOwner) {
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x5A))));
  chmod(path.c_str(), 0666);
  EXPECT_EQ(write_as_nobody(path, filled_record(0x77)), 0);
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x77)));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace

// A disk that takes the bytes but cannot make them durable: this binary's own
// fsync and fdatasync stand in for libc's and fail with EIO once asked to.
namespace {
bool sync_fails = false;
void (*before_sync)(int fd) = nullptr;  // sees every fsync the store asks for
}  // namespace

extern "C" int fsync(int fd) {
  if (before_sync != nullptr) before_sync(fd);
  if (sync_fails) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  if (sync_fails) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

// A filesystem without nameless files: this binary's own openat refuses
// O_TMPFILE, as such a filesystem does, once asked to.
namespace {
bool tmpfile_refused = false;
int tmpfile_refusals = 0;
}  // namespace

extern "C" int openat(int directory_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (tmpfile_refused && (flags & O_TMPFILE) == O_TMPFILE) {
    ++tmpfile_refusals;
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_openat, directory_fd, path, flags, mode));
}

namespace {

// Exit status of a forked child that stores `record` at `path` while every
// sync fails: 1 when the store said it failed, 0 when it claimed success.
int store_with_failing_sync(const std::string& path, const SettingsRecord& record) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!freopen("/dev/null", "w", stderr)) _exit(3);
    sync_fails = true;
    _exit(write_tavrix_dat(record, path.c_str()).stored ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The driver must not reload a record that a crash could still take back.
// The failing sync is confined to a forked child.
TEST_F(StoreTest, ASyncThatFailsLeavesTheOldRecordAndNoFlag) {
  make_dirs(tavrix_dir());
  const std::string path = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(path, bytes_of(filled_record(0x5A))));
  EXPECT_EQ(store_with_failing_sync(path, filled_record(0x77)), 1) << "0: the store reported success";
  EXPECT_EQ(read_file(path), bytes_of(filled_record(0x5A)));
  EXPECT_FALSE(exists(setting_change()));
  EXPECT_EQ(names_in(tavrix_dir()), std::vector<std::string>{"tavrix.dat"});
}

}  // namespace

namespace {

std::vector<std::string> directory_syncs;  // the settings file's bytes at each directory sync
std::string synced_settings;

// The rename is only durable once the directory is synced, after it.
TEST_F(StoreTest, TheDirectoryIsSyncedAfterTheRename) {
  make_dirs(tavrix_dir());
  synced_settings = root / "etc/tavrix/tavrix.dat";
  ASSERT_TRUE(write_file(synced_settings, bytes_of(filled_record(0x5A))));
  directory_syncs.clear();
  before_sync = [](int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) directory_syncs.push_back(read_file(synced_settings).value_or(""));
  };
  EXPECT_TRUE(write_tavrix_dat(filled_record(0x77), synced_settings.c_str()).stored);
  before_sync = nullptr;
  // One sync, once both renames are done, makes the kept previous record and the new one durable.
  EXPECT_EQ(directory_syncs, (std::vector<std::string>{bytes_of(filled_record(0x77))}));
  EXPECT_EQ(read_file(synced_settings + ".previous"), bytes_of(filled_record(0x5A)));
}

// Written in place, a record the disk could not make durable is taken back:
// the old bytes return at their old length, shorter or longer than a record.
TEST_F(RefusingFilesystemTest, AnInPlaceWriteWhoseSyncFailsPutsTheOldBytesBack) {
  const std::pair<const char*, std::string> cases[] = {
      {"longer", bytes_of(filled_record(0x5A)) + "trailing bytes"},
      {"shorter", std::string(100, 'o')},
  };
  for (const auto& [name, old_bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string dir = root / (std::string("mnt-") + name);
    make_dirs(dir);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    const std::string path = dir + "/tavrix.dat";
    ASSERT_TRUE(write_file(path, ""));
    const std::string writable = root / (std::string(name) + ".dat");
    ASSERT_TRUE(write_file(writable, old_bytes));
    ASSERT_EQ(mount(writable.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    EXPECT_EQ(store_with_failing_sync(path, filled_record(0x77)), 1) << "0: the store reported success";
    EXPECT_EQ(read_file(path), old_bytes);
    EXPECT_FALSE(exists(setting_change()));
  }
}

// Where the temporary must have a name from the start, a full disk still
// leaves no file behind but the old record.
TEST_F(RefusingFilesystemTest, WithoutNamelessFilesAFullDiskLeavesNoNamedTemporary) {
  const std::string dir = settings_on_tmpfs("size=8k");
  fill_up(dir);

  tmpfile_refused = true;
  OutputCapture capture;
  EXPECT_FALSE(write_tavrix_dat(filled_record(0x77), (dir + "/tavrix.dat").c_str()).stored);
  tmpfile_refused = false;
  EXPECT_GE(tmpfile_refusals, 1) << "the store never asked for a nameless file";
  EXPECT_EQ(capture.err(), "Warning, fwrite() not complete!\n");
  EXPECT_EQ(read_file(dir + "/tavrix.dat"), bytes_of(filled_record(0x5A)));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"filler", "tavrix.dat"}));
}

}  // namespace

namespace {

// Every hop of the settings path, directories included, is judged on the
// link it opened: a link of another user is refused wherever it stands, and
// a relative target goes on from the link's own directory.
TEST_F(OtherOwnerTest, EveryLinkOnTheWayIsJudgedWhereItStands) {
  struct WalkCase {
    const char* name;
    // Links below etc/tavrix: name, target, owned by nobody.
    std::vector<std::tuple<const char*, const char*, bool>> links;
    const char* written;  // below the root: where the record lands, nullptr for nowhere
    const char* refused;  // below the root: the link named in the refusal
  };
  const WalkCase cases[] = {
      {"a link of another user as a directory on the way",
       {{"tavrix.dat", "store/tavrix.dat", false}, {"store", "../../private", true}}, nullptr, "etc/tavrix/store"},
      {"root's link as a directory on the way",
       {{"tavrix.dat", "store/tavrix.dat", false}, {"store", "../../private", false}}, "private/tavrix.dat", nullptr},
      {"a link of another user behind one of root's",
       {{"tavrix.dat", "hop", false}, {"hop", "../../private/tavrix.dat", true}}, nullptr, "etc/tavrix/hop"},
      {"a relative target from inside a linked directory",
       {{"tavrix.dat", "store/own.dat", false}, {"store", "../../data", false}}, "data/real.dat", nullptr},
  };
  const std::string path = root / "etc/tavrix/tavrix.dat";
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {"private", "data"}) {
      std::filesystem::remove_all(root / dir);
      make_dirs(root / dir);
    }
    chmod((root / "private").c_str(), 0700);
    ASSERT_TRUE(write_file(root / "private/tavrix.dat", "root's own"));
    chmod((root / "private/tavrix.dat").c_str(), 0600);
    ASSERT_TRUE(write_file(root / "data/real.dat", "old"));
    ASSERT_EQ(symlink("real.dat", (root / "data/own.dat").c_str()), 0);
    for (const auto& [name, target, foreign] : c.links) {
      const std::string at = root / (std::string("etc/tavrix/") + name);
      unlink(at.c_str());
      ASSERT_EQ(symlink(target, at.c_str()), 0);
      if (foreign) {
        ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
      }
    }
    unlink(setting_change().c_str());

    SettingsRecord record = filled_record(0xAD);
    OutputCapture capture;
    {
      const SettingsFile file(path.c_str());
      const SettingsRead read = load_settings(file, record);
      if (c.refused != nullptr) {
        EXPECT_EQ(read.kind, tavrix::FileKind::kRefusedLink);
        EXPECT_EQ(read.why, "the symbolic link " + root / c.refused + " belongs to uid 65534 and is not followed");
      }
    }
    EXPECT_EQ(write_tavrix_dat(filled_record(0x77), path.c_str()).stored, c.written != nullptr);
    if (c.written != nullptr) {
      EXPECT_EQ(read_file(root / c.written), bytes_of(filled_record(0x77)));
    } else {
      EXPECT_EQ(capture.err(), "Cannot write to " + path + "\n");
      EXPECT_EQ(read_file(root / "private/tavrix.dat"), "root's own");
      EXPECT_EQ(file_mode(root / "private/tavrix.dat"), 0600);
    }
    if (std::string(c.written != nullptr ? c.written : "") != "private/tavrix.dat") {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(root / "private")) {
        names.push_back(entry.path().filename());
      }
      EXPECT_EQ(names, std::vector<std::string>{"tavrix.dat"});
    }
    for (const auto& [name, target, foreign] : c.links) {
      struct stat st {};
      ASSERT_EQ(lstat((root / (std::string("etc/tavrix/") + name)).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " was replaced";
    }
    for (const auto& [name, target, foreign] : c.links) unlink((root / (std::string("etc/tavrix/") + name)).c_str());
  }
}

// A killed run's temporary is cleared where the record is stored, and only
// there: the directory the walk ended in, not the one the path names.
TEST_F(StoreTest, TheLeftoverClearingRunsInTheDirectoryTheWalkEndsIn) {
  make_dirs(tavrix_dir());
  make_dirs(root / "etc/tavrix/store");
  ASSERT_EQ(symlink("store/tavrix.dat", (root / "etc/tavrix/tavrix.dat").c_str()), 0);
  const std::string beside_link = root / "etc/tavrix/.tavrix.dat.Ab12Cd";
  const std::string beside_record = root / "etc/tavrix/store/.tavrix.dat.Ef34Gh";
  ASSERT_TRUE(write_file(beside_link, "half a record"));
  ASSERT_TRUE(write_file(beside_record, "half a record"));
  EXPECT_TRUE(write_tavrix_dat(filled_record(6), (root / "etc/tavrix/tavrix.dat").c_str()).stored);
  EXPECT_EQ(read_file(root / "etc/tavrix/store/tavrix.dat"), bytes_of(filled_record(6)));
  EXPECT_FALSE(exists(beside_record));
  EXPECT_TRUE(exists(beside_link));
}

// The one opener for every file others may put in the way: what it found,
// and why it refused.
TEST_F(OtherOwnerTest, OpenRegularTakesOnlyARegularFileBehindTrustedLinks) {
  const std::string dir = tavrix_dir();
  ASSERT_TRUE(write_file(root / "target", "bytes"));
  struct OpenCase {
    const char* name;
    const char* at;  // below etc/tavrix
    std::function<bool(const std::string&)> plant;
    tavrix::FileKind kind;
    std::string why;  // "" for an opened file
  };
  const std::string target = root / "target";
  const OpenCase cases[] = {
      {"a regular file", "file", [](const std::string& p) { return write_file(p, "x"); },
       tavrix::FileKind::kRegular, ""},
      {"nothing", "none", [](const std::string&) { return true; }, tavrix::FileKind::kMissing,
       "No such file or directory"},
      {"a FIFO", "fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       tavrix::FileKind::kNotRegular, "not a regular file"},
      {"a directory", "dir", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; },
       tavrix::FileKind::kNotRegular, "not a regular file"},
      {"a link to a device", "device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
       tavrix::FileKind::kNotRegular, "not a regular file"},
      {"root's link", "root-link", [&](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0; },
       tavrix::FileKind::kRegular, ""},
      {"a link of another user", "foreign-link",
       [&](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0 && lchown(p.c_str(), 65534, 65534) == 0; },
       tavrix::FileKind::kRefusedLink, "the symbolic link " + dir + "/foreign-link belongs to uid 65534 and is not followed"},
      {"a name below a file", "file/below", [](const std::string&) { return true; }, tavrix::FileKind::kUnreadable,
       "Not a directory"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.at;
    ASSERT_TRUE(c.plant(path));
    const tavrix::RegularFile file = tavrix::open_regular(path);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.why, c.why);
    EXPECT_EQ(file.opened(), c.why.empty());
    if (file.opened()) {
      EXPECT_TRUE(S_ISREG(file.st.st_mode));
      close(file.fd);
    }
  }
}

}  // namespace

namespace {

// The sample reader's plain result, for every reader that prints its own
// words about it: what the file was, what was converted, and nothing printed.
TEST_F(StoreTest, TheSampleReaderSaysWhatTheFileWasAndPrintsNothing) {
  make_dirs(tavrix_dir());
  const std::string data = root / "etc/tavrix/CalibData";
  const std::string other = root / "other";
  struct SampleCase {
    const char* name;
    std::function<bool()> plant;
    tavrix::FileKind file;
    bool valid;
    int32_t x, y;
    bool has_aux;
    int32_t aux;
    int ends;
  };
  const SampleCase cases[] = {
      {"a whole sample", [&] { return write_file(data, "1200 340 2\n"); }, tavrix::FileKind::kRegular, true,
       1200, 340, true, 2, 0},
      {"two numbers", [&] { return write_file(data, "1200 340"); }, tavrix::FileKind::kRegular, true, 1200,
       340, false, 0, 1},
      {"an empty file", [&] { return write_file(data, ""); }, tavrix::FileKind::kRegular, false, 0, 0, false,
       0, 3},
      {"no file", [] { return true; }, tavrix::FileKind::kMissing, false, 0, 0, false, 0, 0},
      {"a FIFO", [&] { return mkfifo(data.c_str(), 0600) == 0; }, tavrix::FileKind::kNotRegular, false, 0, 0, false,
       0, 0},
      {"a second name of another file", [&] { return write_file(other, "1 2 3") && link(other.c_str(), data.c_str()) == 0; },
       tavrix::FileKind::kSecondName, false, 0, 0, false, 0, 0},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(data.c_str());
    unlink(other.c_str());
    ASSERT_TRUE(c.plant());
    OutputCapture capture;
    const tavrix::SampleRead sample = tavrix::read_sample();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(sample.file, c.file);
    EXPECT_EQ(sample.read(), c.file == tavrix::FileKind::kRegular);
    EXPECT_EQ(sample.why.empty(), sample.read());
    EXPECT_EQ(sample.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(sample.x, c.x);
      EXPECT_EQ(sample.y, c.y);
    }
    EXPECT_EQ(sample.has_aux, c.has_aux);
    EXPECT_EQ(sample.aux, c.aux);
    EXPECT_EQ(sample.ends, c.ends);
    if (sample.read()) {
      struct stat st {};
      ASSERT_EQ(stat(data.c_str(), &st), 0);
      EXPECT_TRUE(sample.note.present);
      EXPECT_EQ(sample.note.inode, st.st_ino);
      EXPECT_EQ(sample.note.size, st.st_size);
      EXPECT_EQ(sample.note.modified.tv_sec, st.st_mtim.tv_sec);
      EXPECT_EQ(sample.note.modified.tv_nsec, st.st_mtim.tv_nsec);
      EXPECT_EQ(sample.note.content, read_file(data));
    } else {
      EXPECT_FALSE(sample.note.present);
    }
  }
}

}  // namespace
