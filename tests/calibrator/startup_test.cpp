// Start-up before the window: the command line and the handshake files.
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "capture.h"
#include "driver_root.h"
#include "files.h"
#include "run.h"
#include "startup.h"
#include "tavrix_files.h"

namespace {

// Checks what Kivo does before its window opens: arguments become run options or a reason to stop,
// root's limits are lifted, and the handshake flags are raised under the run lock. Tables of rows
// drive the parsing checks, each row comparing an answer, and for the command line also the
// captured output and the options left in the session. Changed limits, capabilities and mounts
// would outlast a test, so they are made in a child whose exit code tells which step failed. The
// handshake tests share a fixture with a driver root and a RunLock; prepare_handshake_files has to
// hold the lock before it touches a flag.
TEST(PointCount, OnlyTheFourGridsAreAcceptedEverythingElseIsFour) {
  // The leading number decides and what follows it is ignored: "16x" is 16, while "0x10" reads as
  // 0 and falls back to 4. 4294967305 is 2^32 + 9, so a value cut to 32 bits would wrongly pass as
  // 9.
  const std::pair<const char*, int> cases[] = {
      {"4", 4}, {"9", 9}, {"16", 16}, {"25", 25}, {"7", 4},   {"0", 4},   {"nine", 4},
      {"0x10", 4}, {"16x", 16}, {"  9", 9}, {"+25", 25}, {"-9", 4}, {"99999999999999999999", 4}, {"4294967305", 4}, {"", 4},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(point_count_from(argument), expected) << argument;
}

// Compared whole with standard output, so a change in wording, prefix or line ends fails the rows
// that print it.
const char kUsageText[] =
    "[Kivo] Kivo [4|9|16|25] <config_file>\n[Kivo]   ex: Kivo 4\n[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat\n";

// The options stand before the count; what is left is counted as ever, and
// then an argument that begins with '-' is never a count or a settings path.
TEST(CommandLine, TakesTheOptionsCountsTheRestAndRefusesWhatIsNoCalibrationsOwn) {
  // A row names what differs from a run as root of no option, no count and
  // no output: the arguments, then what they come to.
  struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* invoker_uid = nullptr;  // PKEXEC_UID; null: root runs Kivo itself
    // The defaults describe a silent run, so a row that sets nothing still checks that both
    // streams stay empty.
    CommandLine result = CommandLine::kRun;
    bool guide = false;
    int idle_seconds = 0;
    // Compared only when the result is kRun; for other answers the loop wants 0, whatever the row
    // says.
    int points = 0;
    // The row keeps the pointer, not a copy, so the text must outlive the table.
    const char* path = "";
    const char* out = "";
    const char* err = "";
    OptionCase(const char* row_name, std::vector<std::string> row_args) : name(row_name), args(std::move(row_args)) {}
    // This and the setters below return the row itself, so calls chain in any order; the finished
    // row is then copied into the array.
    OptionCase& for_uid(const char* uid) {
      invoker_uid = uid;
      return *this;
    }
    OptionCase& ends(CommandLine answer) {
      result = answer;
      return *this;
    }
    OptionCase& guided() {
      guide = true;
      return *this;
    }
    // 0 stands for no limit asked for. It cannot be mistaken for a given value, as --timeout
    // refuses 0.
    OptionCase& idle(int seconds) {
      idle_seconds = seconds;
      return *this;
    }
    OptionCase& calibrates(int count, const char* settings) {
      points = count;
      path = settings;
      return *this;
    }
    OptionCase& prints(const char* text) {
      out = text;
      return *this;
    }
    OptionCase& says(const char* text) {
      err = text;
      return *this;
    }
  };
  // 309 characters, 5 + 300 + 4, to show that a path is not cut short. It is declared before the
  // table because a row holds its c_str().
  const std::string long_path = "/tmp/" + std::string(300, 'p') + ".dat";
  // An unknown option puts the usage on standard output and the complaint on standard error; a bad
  // --timeout value gives the complaint alone. Help and version are honoured after the count, but
  // Kivo's own options are refused there. 4294967300 is 2^32 + 4, so cut to 32 bits it would also
  // give 4 points: the warning is what shows it was not taken as a grid's count.
  const OptionCase cases[] = {
      OptionCase("none", {"9"}).calibrates(9, "/etc/tavrix/tavrix.dat"),
      OptionCase("no argument", {}).ends(CommandLine::kUsageShown).prints(kUsageText),
      OptionCase("three arguments", {"9", "/tmp/x.dat", "extra"}).ends(CommandLine::kUsageShown).prints(kUsageText),
      // A toolkit option still counts as an argument.
      OptionCase("a toolkit option makes three", {"9", "/tmp/x.dat", "--sync"})
          .ends(CommandLine::kUsageShown)
          .prints(kUsageText),
      OptionCase("a long settings path is kept whole", {"9", long_path}).calibrates(9, long_path.c_str()),
      OptionCase("guide", {"--guide", "16", "/tmp/a.dat"}).guided().calibrates(16, "/tmp/a.dat"),
      OptionCase("timeout apart", {"--timeout", "30", "9"}).idle(30).calibrates(9, "/etc/tavrix/tavrix.dat"),
      OptionCase("timeout joined, then guide", {"--timeout=86400", "--guide", "25"})
          .guided()
          .idle(86400)
          .calibrates(25, "/etc/tavrix/tavrix.dat"),
      OptionCase("options alone", {"--guide"}).ends(CommandLine::kUsageShown).guided().prints(kUsageText),
      OptionCase("help", {"--help"}).ends(CommandLine::kHelp),
      OptionCase("h", {"-h"}).ends(CommandLine::kHelp),
      OptionCase("version", {"--version"}).ends(CommandLine::kVersion),
      OptionCase("help after an option", {"--guide", "--help"}).ends(CommandLine::kHelp).guided(),
      OptionCase("help after the count", {"4", "--help"}).ends(CommandLine::kHelp),
      OptionCase("version after the count", {"4", "--version"}).ends(CommandLine::kVersion),
      OptionCase("a toolkit option after the count", {"9", "--gtk-module=/tmp/m.so"})
          .ends(CommandLine::kBadOption)
          .prints(kUsageText)
          .says("[Kivo] unknown option \"--gtk-module=/tmp/m.so\"\n"),
      OptionCase("a toolkit option alone", {"--gtk-module=/tmp/m.so"})
          .ends(CommandLine::kBadOption)
          .prints(kUsageText)
          .says("[Kivo] unknown option \"--gtk-module=/tmp/m.so\"\n"),
      OptionCase("a negative count", {"-9", "/tmp/x.dat"})
          .ends(CommandLine::kBadOption)
          .prints(kUsageText)
          .says("[Kivo] unknown option \"-9\"\n"),
      OptionCase("a lone dash", {"-"})
          .ends(CommandLine::kBadOption)
          .prints(kUsageText)
          .says("[Kivo] unknown option \"-\"\n"),
      OptionCase("an own option after the count", {"9", "--guide"})
          .ends(CommandLine::kBadOption)
          .prints(kUsageText)
          .says("[Kivo] --guide goes before the point count\n"),
      OptionCase("zero seconds", {"--timeout", "0", "9"})
          .ends(CommandLine::kBadOption)
          .says("[Kivo] --timeout takes whole seconds from 1 to 86400, not \"0\"\n"),
      OptionCase("a day and a second", {"--timeout=86401", "9"})
          .ends(CommandLine::kBadOption)
          .says("[Kivo] --timeout takes whole seconds from 1 to 86400, not \"86401\"\n"),
      OptionCase("a sign", {"--timeout", "+5", "9"})
          .ends(CommandLine::kBadOption)
          .says("[Kivo] --timeout takes whole seconds from 1 to 86400, not \"+5\"\n"),
      OptionCase("no value", {"--timeout"})
          .ends(CommandLine::kBadOption)
          .says("[Kivo] --timeout needs a number of seconds\n"),
      // Run for another user, only the driver directory may hold the settings.
      OptionCase("another user, the default file", {"9"}).for_uid("1000").calibrates(9, "/etc/tavrix/tavrix.dat"),
      OptionCase("another user, a file in the directory", {"4", "/etc/tavrix/kiosk.dat"})
          .for_uid("1000")
          .calibrates(4, "/etc/tavrix/kiosk.dat"),
      OptionCase("another user, a root file", {"4", "/etc/shadow"})
          .for_uid("1000")
          .ends(CommandLine::kRefused)
          .says("[Kivo] calibrating for uid 1000: the settings file must be in /etc/tavrix, not /etc/shadow\n"),
      OptionCase("another user, a way out of the directory", {"4", "/etc/tavrix/../shadow"})
          .for_uid("1000")
          .ends(CommandLine::kRefused)
          .says(
              "[Kivo] calibrating for uid 1000: the settings file must be in /etc/tavrix, not /etc/tavrix/../shadow\n"),
      OptionCase("another user, a relative path", {"4", "tavrix.dat"})
          .for_uid("1000")
          .ends(CommandLine::kRefused)
          .says("[Kivo] calibrating for uid 1000: the settings file must be in /etc/tavrix, not tavrix.dat\n"),
      OptionCase("root's own pkexec", {"4", "/tmp/a.dat"}).for_uid("0").calibrates(4, "/tmp/a.dat"),
      // A count that is no grid's still runs 4 points, and says so.
      OptionCase("a count between the grids", {"8"})
          .calibrates(4, "/etc/tavrix/tavrix.dat")
          .says("[Kivo] 8 is not 4, 9, 16 or 25: calibrating 4 points\n"),
      OptionCase("a word for a count", {"--guide", "nine", "/tmp/a.dat"})
          .guided()
          .calibrates(4, "/tmp/a.dat")
          .says("[Kivo] nine is not 4, 9, 16 or 25: calibrating 4 points\n"),
      OptionCase("a hexadecimal count", {"0x10"})
          .calibrates(4, "/etc/tavrix/tavrix.dat")
          .says("[Kivo] 0x10 is not 4, 9, 16 or 25: calibrating 4 points\n"),
      OptionCase("letters after a grid's count", {"16x"}).calibrates(16, "/etc/tavrix/tavrix.dat"),
      OptionCase("blanks and a sign before it", {" +25"}).calibrates(25, "/etc/tavrix/tavrix.dat"),
      OptionCase("a count past 32 bits", {"4294967300"})
          .calibrates(4, "/etc/tavrix/tavrix.dat")
          .says("[Kivo] 4294967300 is not 4, 9, 16 or 25: calibrating 4 points\n"),
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The program name fills argv[0], as it does for main, so the row {"9"} arrives with an
    // argument count of 2.
    std::vector<std::string> words = {"Kivo"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or change once this loop
    // has run.
    for (std::string& word : words) argv.push_back(word.data());
    // main's argv ends in a null pointer that the count leaves out; hence words.size() is passed
    // below, not argv.size().
    argv.push_back(nullptr);
    // A new session for each row, or options taken by one row would show up in the next.
    CalSession run;
    OutputCapture capture;
    // Only the pkexec side is varied here; the sudo variable has its rows in the Invoker test.
    EXPECT_EQ(take_command_line(run, static_cast<int>(words.size()), argv.data(), invoker_from(c.invoker_uid, nullptr)),
              c.result);
    EXPECT_EQ(capture.out(), c.out);
    EXPECT_EQ(capture.err(), c.err);
    // Checked for refused runs too, because options read before the stop stay set: {"--guide",
    // "--help"} answers kHelp with guide true.
    EXPECT_EQ(run.options.guide, c.guide);
    EXPECT_EQ(run.options.idle_limit_seconds, c.idle_seconds);
    if (c.result == CommandLine::kRun) {
      EXPECT_EQ(run.options.point_count, c.points);
      EXPECT_EQ(run.options.config_path, c.path);
    } else {
      EXPECT_EQ(run.options.point_count, 0);  // nothing taken for a run that does not start
    }
  }
}

TEST(Invoker, PkexecOrSudoNamingAUserButRootIsAnotherUser) {
  struct InvokerCase {
    const char* pkexec_uid;
    const char* sudo_uid;
    bool other_user;
    const char* uid;
  };
  // A variable that is set to anything but "0" means another user, even when it is empty or no
  // number, so a garbled value gets the stricter path rule. Root in one variable does not outweigh
  // a user in the other: "0" with "1001" gives 1001.
  const InvokerCase cases[] = {
      {nullptr, nullptr, false, ""},   {"0", nullptr, false, ""},       {nullptr, "0", false, ""},
      {"1000", nullptr, true, "1000"}, {nullptr, "1001", true, "1001"}, {"0", "1001", true, "1001"},
      {"", nullptr, true, ""},         {"x", nullptr, true, "x"},
  };
  for (const InvokerCase& c : cases) {
    const Invoker invoker = invoker_from(c.pkexec_uid, c.sudo_uid);
    EXPECT_EQ(invoker.other_user, c.other_user)
        << (c.pkexec_uid ? c.pkexec_uid : "-") << (c.sudo_uid ? c.sudo_uid : "-");
    // Stays empty when root acts for itself, even if a variable said "0".
    EXPECT_EQ(invoker.uid, c.uid);
  }
}

TEST(Invoker, OnlyAFileBelowTheDirectoryIsInside) {
  // Whole path components decide, not a common beginning: /etc/tavrixx/a.dat shares the first
  // letters and is outside. A "." or ".." component is refused wherever it leads, so
  // /etc/tavrix/./a.dat fails too, while "..a" is an ordinary name. The directory itself is not
  // inside itself, with or without a trailing slash.
  const std::pair<const char*, bool> cases[] = {
      {"/etc/tavrix/tavrix.dat", true},
      {"/etc/tavrix/sub/a.dat", true},
      {"/etc/tavrix//a.dat", true},
      {"/etc/tavrix", false},
      {"/etc/tavrix/", false},
      {"/etc/tavrixx/a.dat", false},
      {"/etc/tavrix/../shadow", false},
      {"/etc/tavrix/./a.dat", false},
      {"/etc/tavrix/a/..", false},
      {"etc/tavrix/a.dat", false},
      {"", false},
      {"/etc/tavrix/..a", true},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(path_inside(path, "/etc/tavrix"), inside) << path;
}

// ---- limits that whoever started Kivo set ----------------------------------------


// Drops CAP_SYS_RESOURCE, as a sandbox does: no hard limit can be raised.
bool drop_the_right_to_raise_limits() {
  // Process id 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface passes 64 capability bits as two 32-bit halves, so the kernel fills
  // two elements. CAP_SYS_RESOURCE is bit 24 and so lies in the first.
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_RESOURCE);
  // Both sets must lose the bit. Left in the permitted set, it could be made effective again;
  // cleared there but left effective, capset would refuse the change.
  data[0].permitted &= ~(1u << CAP_SYS_RESOURCE);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(RunLimits, RootLiftsEveryLimitThatCouldEndTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's limits are lifted";
  // The child's codes tell the steps apart: 10 the setup failed, 11 the lift was refused, 12 a
  // limit is still low, 13 the thread default could not be read, 14 it is still small.
  const auto [reaped, status, err] = run_in_child([] {
    // Soft limits below hard ones: lifted without any privilege.
    struct rlimit stack {
    }, files{}, size{};
    // Read first for the hard limits, which the lowered sets below carry over unchanged; lowering
    // those as well would turn this into the case of the next test.
    getrlimit(RLIMIT_STACK, &stack);
    getrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_FSIZE, &size);
    const struct rlimit small_stack = {64 * 1024, stack.rlim_max}, few_files = {6, files.rlim_max},
                        no_size = {0, size.rlim_max};
    if (setrlimit(RLIMIT_STACK, &small_stack) != 0 || setrlimit(RLIMIT_NOFILE, &few_files) != 0 ||
        setrlimit(RLIMIT_FSIZE, &no_size) != 0)
      return 10;
    // What glibc makes the threads' default stack when a process starts under that limit.
    pthread_attr_t small;
    if (pthread_attr_init(&small) != 0 || pthread_attr_setstacksize(&small, 64 * 1024) != 0 ||
        pthread_setattr_default_np(&small) != 0)
      return 10;
    if (!lift_run_limits()) return 11;
    getrlimit(RLIMIT_STACK, &stack);
    getrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_FSIZE, &size);
    // Stack and open files need only reach a floor, 8 MiB and 1024, but the file size must go all
    // the way to its hard limit.
    if (stack.rlim_cur < 8 * 1024 * 1024 || files.rlim_cur < 1024 || size.rlim_cur != size.rlim_max) return 12;
    // glibc sized the threads' stacks by the limit at start; they grow with it.
    pthread_attr_t attributes;
    size_t thread_stack = 0;
    if (pthread_getattr_default_np(&attributes) != 0 || pthread_attr_getstacksize(&attributes, &thread_stack) != 0)
      return 13;
    return thread_stack >= 8 * 1024 * 1024 ? 0 : 14;
  });
  EXPECT_EQ(status, 0) << err;
  // A lift that works prints nothing.
  EXPECT_EQ(err, "");
}

TEST(RunLimits, AHardLimitRootMayNotRaiseRefusesTheRunInOneLine) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's limits are lifted";
  const auto [reaped, status, err] = run_in_child([] {
    const struct rlimit no_size = {0, 0};
    // With a hard limit of 0 there is no room below it to raise the soft one, and without the
    // capability the kernel refuses to raise the hard one, even for user id 0.
    if (setrlimit(RLIMIT_FSIZE, &no_size) != 0 || !drop_the_right_to_raise_limits()) return 10;
    // Here 1 is the answer wanted: 0 would mean that the limit was lifted after all, and 10 that
    // the setup failed.
    return lift_run_limits() ? 0 : 1;
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "[Kivo] cannot raise the limit on file size (0 bytes): Operation not permitted\n");
}

class HandshakeTest : public ::testing::Test {
 protected:
  // Runs after each test, also after those that never took the lock, so releasing a RunLock that
  // holds nothing has to be harmless. The driver root still exists at this point, since members
  // are destroyed later.
  void TearDown() override { tavrix::release_run_lock(run_lock); }
  // Tests make etc/tavrix themselves, which lets one of them put a plain file in its place.
  DriverRoot root{"etc"};
  tavrix::RunLock run_lock;  // the handshake's
  tavrix::SampleNote note;  // the first target's, from the handshake
};

TEST_F(HandshakeTest, StaleFlagsGoAndAFreshCalibStartHoldsOK) {
  // Fixed so that the mode checked below does not hang on the umask the test inherited: a file
  // asked for with 0666 comes out as 0644.
  umask(022);
  make_dirs(root / "etc/tavrix");
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibOK", "OK"));
  // The text differs from "OK", so the check below can tell a fresh flag from the old one left
  // standing.
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "old start flag"));
  ASSERT_EQ(prepare_handshake_files(run_lock, note), Handshake::kReady);
  EXPECT_FALSE(exists(root / "etc/tavrix/CalibOK"));
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "OK");
  EXPECT_EQ(file_mode(root / "etc/tavrix/CalibStart"), 0644);  // as created: never world-writable
}

// The flags go in one fixed order, CalibOK before CalibStart, so a CalibOK
// never stands without its CalibStart.
TEST_F(HandshakeTest, CalibOkGoesBeforeCalibStart) {
  const std::string dir = root / "etc/tavrix";
  make_dirs(dir);
  ASSERT_TRUE(write_file(dir + "/CalibOK", "OK"));
  ASSERT_TRUE(write_file(dir + "/CalibStart", "OK"));
  // Non-blocking, so that the read loop ends when the queue is empty instead of waiting for an
  // event that never comes.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after both files are written and before they are removed, so the queue holds
  // the removals in the order they happened.
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_DELETE), 0);
  remove_calib_flags();
  std::vector<std::string> removed;
  // The events are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      removed.push_back(event->name);
      // Records vary in length: len counts the name with its null padding. "CalibOK" is padded to
      // 16 bytes, which after the 16-byte header makes a step of 32.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  // The whole list is compared, so a flag left behind or a further deletion in the directory fails
  // as well as a wrong order.
  EXPECT_EQ(removed, (std::vector<std::string>{"CalibOK", "CalibStart"}));
}

TEST_F(HandshakeTest, ACalibStartThatCannotBeCreatedIsReported) {
  // A missing permission would not stop root, but a path through a plain file fails for any user.
  ASSERT_TRUE(write_file(root / "etc/tavrix", "a plain file where the directory belongs"));
  OutputCapture capture;
  // The run lock's file belongs in the same directory, yet the answer is kNoCalibStart and not
  // kNoLock: a missing directory is reported through the flag.
  EXPECT_EQ(prepare_handshake_files(run_lock, note), Handshake::kNoCalibStart);
  EXPECT_EQ(capture.out(), "[Kivo] create " + root.path() + "/etc/tavrix/CalibStart failed!\n");
}

TEST_F(HandshakeTest, WhileAnotherCalibrationRunsNoFlagIsTouched) {
  make_dirs(root / "etc/tavrix");
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibOK", "theirs"));
  ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "theirs"));
  tavrix::RunLock other_run;
  // Both holders live in one process, so the lock has to conflict between two RunLocks there; a
  // POSIX record lock from fcntl would not.
  ASSERT_EQ(tavrix::lock_calibration(&other_run), tavrix::LockResult::kLocked);
  {
    OutputCapture capture;
    EXPECT_EQ(prepare_handshake_files(run_lock, note), Handshake::kBusy);
    EXPECT_EQ(capture.out(), "[Kivo] another calibration is running\n");
  }
  // Contents are compared, not mere existence, so a flag removed and raised again would be noticed
  // too.
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibOK"), "theirs");
  EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "theirs");
  tavrix::release_run_lock(other_run);
  EXPECT_EQ(prepare_handshake_files(run_lock, note), Handshake::kReady);  // the lock went with its holder
}

TEST_F(HandshakeTest, ARunLockFileThatCannotBeUsedIsNamedAndNoFlagIsTouched) {
  struct LockCase {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing. A failed ASSERT inside one leaves
    // only the lambda, and the row still runs on.
    void (*plant)(const std::string& at);
    const char* why;
  };
  const LockCase cases[] = {
      {"a directory", [](const std::string& at) { make_dirs(at); }, "Is a directory"},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
      {"a symbolic link", [](const std::string& at) { ASSERT_EQ(symlink("elsewhere", at.c_str()), 0); },
       "it is a symbolic link"},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_dirs(root / "etc/tavrix");
    // Planted so that a start which drops the flags before it has the lock is caught.
    ASSERT_TRUE(write_file(root / "etc/tavrix/CalibStart", "theirs"));
    const std::string lock = root / "etc/tavrix/kivo.lock";
    c.plant(lock);
    OutputCapture capture;
    EXPECT_EQ(prepare_handshake_files(run_lock, note), Handshake::kNoLock);
    // This refusal goes to standard error, while the busy answer goes to standard output.
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "[Kivo] cannot take the run lock " + lock + ": " + c.why + "\n");
    EXPECT_EQ(read_file(root / "etc/tavrix/CalibStart"), "theirs");
    // The obstacle is a directory, a FIFO or a link depending on the row, so the whole directory
    // goes and the next row builds it anew. The link itself is removed, not what it names.
    std::filesystem::remove_all(root / "etc/tavrix");
  }
}

// On a full disk the flag exists without its two bytes; the driver looks only
// at whether it exists, and the settings file may live elsewhere, so the run
// goes on, and says that the flag is empty and why.
TEST_F(HandshakeTest, ACalibStartRaisedEmptyOnAFullDiskStartsTheRunAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string dir = root / "etc/tavrix";
  // The mount namespace belongs to the child, so the tmpfs disappears with it and the parent never
  // sees the mount.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A tmpfs filled to its last page: the flag's name fits, its bytes do not.
    make_dirs(dir);
    // The order matters: first a namespace of its own, then private propagation, then the mount.
    // Where "/" is shared, a mount made without the second step would spread back to the parent's
    // namespace.
    bool ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
    if (ready) {
      const int fill = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string page(4096, 'x');
      // Writes until one fails for want of space; with 4 KiB pages the first write takes the only
      // page and the second ends the loop.
      while (fill >= 0 && write(fill, page.data(), page.size()) > 0) {
      }
      if (fill >= 0) close(fill);
    }
    // _exit here and below keeps the child from running the parent's test code and destructors,
    // which would act on the directory they share. 3 marks a setup that failed, apart from a wrong
    // result.
    if (!ready) _exit(3);
    Handshake result;
    std::string err;
    {
      // The block ends the capture before the check below prints its own message to standard
      // error.
      OutputCapture capture;
      result = prepare_handshake_files(run_lock, note);
      err = capture.err();
    }
    struct stat st {};
    // The flag must exist and hold no bytes: its being there is what lets the run start.
    const bool empty_flag = stat((dir + "/CalibStart").c_str(), &st) == 0 && st.st_size == 0;
    const bool said = err == "[Kivo] warning: " + dir + "/CalibStart was raised empty: No space left on device\n";
    if (!said) fprintf(stderr, "stderr was: %s", err.c_str());
    _exit(result == Handshake::kReady && empty_flag && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not set up the full tmpfs";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "start-up refused, the flag is missing or the warning was not said";
}

}  // namespace
