// The shipped Kivo's commit under faults that no file system here produces on
// demand: strace -f --inject aims an error or a SIGKILL at one call of the
// commit, found in a traced run of the same calibration. After each: the
// record old or new, the previous copy as the run's outcome says, an exit
// status that tells the truth, and the doctor telling what happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "harness.h"
#include "kivo_fixture.h"
#include "syscall_trace.h"

namespace e2e {
namespace {

const char kTrace[] = "/etc/kivo-e2e/trace";

bool has_line(const std::string& text, const std::string& wanted) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == wanted) return true;
  }
  return false;
}

bool has_temporary() {
  for (const std::string& name : names_in(kTavrixDir)) {
    if (name.rfind(".tavrix.dat.", 0) == 0) return true;
  }
  return false;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A record of its own for the copy kept before the last calibration.
std::string older_record() {
  std::string record = recognisable_record();
  record[0] = 9;
  for (size_t i = 12; i < 48; ++i) record[i] = static_cast<char>(0x30 + i % 7);
  return sealed_record(record);
}

// The commit's own calls begin with its read of the old record, after the
// last release's read of CalibData.
int commit_start(const std::vector<TracedCall>& calls) {
  int last_sample = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    if (calls[static_cast<size_t>(i)].names("CalibData")) last_sample = i;
  }
  return find_call(
      calls,
      [](const TracedCall& c) {
        return c.name == "openat" && c.names("tavrix.dat") && c.args.find("O_RDONLY") != std::string::npos &&
               c.args.find("O_PATH") == std::string::npos;
      },
      last_sample + 1);
}

class CommitFault : public KivoTest {
 protected:
  void SetUp() override {
    KivoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    old_ = sealed_record(recognisable_record());
    older_ = older_record();
    samples_ = distinct_samples(4, 2);
    new_ = calibrated_record(old_, 4, samples_);
    ASSERT_NO_FATAL_FAILURE(start_x());
  }

  // The files as they stand before each calibration: the settings file, the
  // copy kept before it, the update tool, no flag and nothing left over (not
  // even root's run lock, whose creation is a call more or less).
  void lay_out_files() {
    remove_tree(kTavrixDir);
    unlink(kRootRunLock);
    ASSERT_NO_FATAL_FAILURE(store_default_settings(old_));
    ASSERT_TRUE(write_file(kPreviousSettings, older_, 0644));
    ASSERT_TRUE(write_file(kUpdateTool, recording_tool(), 0755));
    remove_tree(kToolRecord);
  }

  Finished calibrate(const std::vector<std::string>& wrapper) {
    launch_under(wrapper, {"4"});
    touch_all(shown_targets(4), samples_);
    return finish_kivo(Millis(15000));
  }

  // A whole calibration under strace: Kivo's calls, up to the hand-over.
  std::vector<TracedCall> traced_calibration() {
    lay_out_files();
    const Finished done = calibrate(strace_wrapper(kTrace));
    EXPECT_TRUE(done.exited && done.status == 0) << "the traced run failed: " << done.err;
    std::vector<TracedCall> calls = program_calls(kTrace);
    lay_out_files();
    return calls;
  }

  // The same calibration with one fault; the trace shows that strace
  // injected it at the call that was aimed at.
  Finished calibrate_with(const std::string& inject, const std::string& expected_call) {
    const Finished done = calibrate(strace_wrapper(kTrace, inject));
    const std::vector<TracedCall> calls = program_calls(kTrace);
    const int hit = find_call(calls, [](const TracedCall& c) { return c.injected || c.result == "?"; });
    EXPECT_GE(hit, 0) << "strace injected nothing for " << inject;
    if (hit >= 0) {
      EXPECT_EQ(calls[static_cast<size_t>(hit)].name, expected_call) << calls_text(calls, hit - 3, hit + 1);
    }
    return done;
  }

  // What a run that stored nothing leaves: both files as they were, no flag,
  // no temporary, no tool started.
  void expect_nothing_changed(const Finished& done, ino_t settings_inode) {
    EXPECT_EQ(done.status, 1) << "stdout:\n" << done.out << "stderr:\n" << done.err;
    EXPECT_EQ(describe_file(kDefaultSettings), describe_record(old_));
    EXPECT_EQ(inode_of(kDefaultSettings), settings_inode) << "the settings file was replaced";
    EXPECT_EQ(describe_file(kPreviousSettings), describe_record(older_)) << "the copy for undo was lost";
    EXPECT_FALSE(exists(kCalibOk));
    EXPECT_FALSE(exists(kCalibStart));
    EXPECT_FALSE(exists(kSettingChange));
    EXPECT_FALSE(has_temporary()) << states_in(kTavrixDir);
    EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
    EXPECT_EQ(done.out.find("[Kivo] calibration stored"), std::string::npos) << done.out;
  }

  // The doctor's one line on a topic ("flags"), without its level.
  std::string doctor_says(const std::string& topic) {
    const Finished doctor = run_tool({program_beside_kivo("txdat"), "doctor"}, "", scratch() + "/doctor");
    std::istringstream lines(doctor.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(topic + ": ");
      if (at == 8) return line;
    }
    return "(no " + topic + " line in)\n" + doctor.out;
  }

  std::string old_, older_, new_;
  std::vector<Sample> samples_;
};

// The temporary renamed onto `target`: the index of the openat that created it.
int temporary_for(const std::vector<TracedCall>& calls, const std::string& target) {
  const int rename =
      find_call(calls, [&](const TracedCall& c) { return c.name.rfind("rename", 0) == 0 && c.names(target); });
  if (rename < 0) return -1;
  const TracedCall& r = calls[static_cast<size_t>(rename)];
  const size_t open_quote = r.args.find("\".tavrix.dat.");
  if (open_quote == std::string::npos) return -1;
  const std::string temp = r.args.substr(open_quote + 1, r.args.find('"', open_quote + 1) - open_quote - 1);
  // A nameless file got its name through linkat; a named one was created under it.
  int fd = -1;
  for (int i = rename; i >= 0; --i) {
    const TracedCall& c = calls[static_cast<size_t>(i)];
    if (c.name == "linkat" && c.names(temp)) fd = c.first_fd();
    if (c.name == "openat" && c.names(temp) && c.args.find("O_CREAT") != std::string::npos) return i;
    if (fd >= 0 && c.name == "openat" && c.args.find("O_TMPFILE") != std::string::npos && c.returned_fd() == fd)
      return i;
  }
  return -1;
}

// ---- 1: the old record cannot be read --------------------------------------

// A row's name is the errno the aimed call fails with.
struct ErrnoCase {
  const char* name;
};
void PrintTo(const ErrnoCase& row, std::ostream* out) { *out << row.name; }

class ReadFault : public CommitFault, public ::testing::WithParamInterface<ErrnoCase> {};

// Only a settings file that does not exist starts from zeros; one that is
// there but cannot be read would lose every other setting of the driver.
TEST_P(ReadFault, StoresNothingAndSaysWhy) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int read_open = commit_start(calls);
  ASSERT_GE(read_open, 0) << calls_text(calls);
  const ino_t inode = inode_of(kDefaultSettings);

  const std::string error = GetParam().name;
  const Finished done = calibrate_with(aimed_at(calls[static_cast<size_t>(read_open)], "error=" + error), "openat");

  ASSERT_TRUE(done.exited) << done.err;
  expect_nothing_changed(done, inode);
  EXPECT_TRUE(
      has_line(done.out, "[Kivo] Calibration not saved: the settings file /etc/tavrix/tavrix.dat could not be read"))
      << done.out;
  EXPECT_NE(done.err.find("[Kivo] cannot read /etc/tavrix/tavrix.dat: "), std::string::npos) << done.err;
}

INSTANTIATE_TEST_SUITE_P(, ReadFault,
                         ::testing::Values(ErrnoCase{"EIO"}, ErrnoCase{"EMFILE"}, ErrnoCase{"ENOMEM"}),
                         RowName());

// ---- 2: the new record's temporary cannot be made ---------------------------


class NamelessTemporary : public CommitFault, public ::testing::WithParamInterface<ErrnoCase> {};

// A nameless temporary that fails gives way to a named one: the record is
// still replaced by a rename (a new inode), never written in place.
TEST_P(NamelessTemporary, FallsBackToANamedTemporary) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int create = temporary_for(calls, "tavrix.dat");
  ASSERT_GE(create, 0) << calls_text(calls, commit_start(calls));
  ASSERT_NE(calls[static_cast<size_t>(create)].args.find("O_TMPFILE"), std::string::npos);
  const ino_t inode = inode_of(kDefaultSettings);

  const Finished done =
      calibrate_with(aimed_at(calls[static_cast<size_t>(create)], std::string("error=") + GetParam().name), "openat");

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
  EXPECT_NE(inode_of(kDefaultSettings), inode) << "the record was written in place";
  EXPECT_EQ(describe_file(kPreviousSettings), describe_record(old_));
  EXPECT_FALSE(has_temporary()) << states_in(kTavrixDir);
}

// When the named temporary fails too, nothing is written at all.
TEST_P(NamelessTemporary, AndANamedOneThatFailsTooStoreNothing) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int create = temporary_for(calls, "tavrix.dat");
  ASSERT_GE(create, 0) << calls_text(calls, commit_start(calls));
  const TracedCall& nameless = calls[static_cast<size_t>(create)];
  const ino_t inode = inode_of(kDefaultSettings);

  // The nameless one and the openat right after it, the named one.
  const std::string both = "openat:error=" + std::string(GetParam().name) +
                           ":when=" + std::to_string(nameless.occurrence) + ".." +
                           std::to_string(nameless.occurrence + 1);
  const Finished done = calibrate_with(both, "openat");

  ASSERT_TRUE(done.exited) << done.err;
  expect_nothing_changed(done, inode);
  EXPECT_TRUE(
      has_line(done.out, "[Kivo] Calibration not saved: the settings file /etc/tavrix/tavrix.dat could not be written"))
      << done.out;
}

INSTANTIATE_TEST_SUITE_P(, NamelessTemporary,
                         ::testing::Values(ErrnoCase{"ENOSPC"}, ErrnoCase{"EIO"}, ErrnoCase{"EDQUOT"}),
                         RowName());

// ---- 3: the directory cannot be synced after the rename ----------------------

// Every directory sync of the commit that fails leaves the record stored but
// not known to be on the disk: the person is told, no tool starts, and the
// status is 3, not 0.
TEST_F(CommitFault, ADirectorySyncThatFailsIsNoSuccess) {
  const std::vector<TracedCall> calls = traced_calibration();
  std::vector<int> syncs;
  std::set<int> directory_fds;  // open now
  for (int i = commit_start(calls); i >= 0 && i < static_cast<int>(calls.size()); ++i) {
    const TracedCall& c = calls[static_cast<size_t>(i)];
    if (c.name == "close") directory_fds.erase(c.first_fd());
    if (c.name == "openat" && c.args.find("O_DIRECTORY") != std::string::npos) directory_fds.insert(c.returned_fd());
    if (c.name == "fsync" && directory_fds.count(c.first_fd()) != 0) syncs.push_back(i);
  }
  ASSERT_FALSE(syncs.empty()) << calls_text(calls, commit_start(calls));
  for (const int sync : syncs) {
    SCOPED_TRACE("a failed " + calls_text(calls, sync, sync + 1));
    const Finished done = calibrate_with(aimed_at(calls[static_cast<size_t>(sync)], "error=EIO"), "fsync");
    ASSERT_TRUE(done.exited) << done.err;
    EXPECT_EQ(done.status, 3) << done.err;
    EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
    EXPECT_EQ(describe_file(kPreviousSettings), describe_record(old_));
    EXPECT_TRUE(
        has_line(done.err,
                 "[Kivo] warning: the calibration is stored in /etc/tavrix/tavrix.dat but may not survive a "
                 "power cut: syncing /etc/tavrix failed: Input/output error; /usr/sbin/tx-update is not started"))
        << done.err;
    EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
    EXPECT_EQ(read_file(kCalibOk), "OK");
    lay_out_files();
  }
}

// A flag that stays down after the store: the record stands, but the run is
// not finished, so no tool starts (its status would stand for Kivo's) and
// the status is 3, as for the unsynced directory; the doctor says what to do.
struct FlagCase {
  const char* name;
  const char* down;
  const char* up;
};
void PrintTo(const FlagCase& row, std::ostream* out) { *out << row.name; }

class FlagDown : public CommitFault, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagDown, AfterTheStoreIsNoSuccessAndStartsNoTool) {
  const FlagCase& c = GetParam();
  const std::vector<TracedCall> calls = traced_calibration();
  const int raise = find_call(
      calls,
      [&](const TracedCall& call) {
        return call.name == "openat" && call.names(c.down) && call.args.find("O_CREAT") != std::string::npos;
      },
      commit_start(calls));
  ASSERT_GE(raise, 0) << calls_text(calls, commit_start(calls));

  const Finished done = calibrate_with(aimed_at(calls[static_cast<size_t>(raise)], "error=EIO"), "openat");
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 3) << done.err;
  EXPECT_TRUE(has_line(done.out, "[Kivo] calibration stored in /etc/tavrix/tavrix.dat")) << done.out;
  EXPECT_TRUE(has_line(done.err, std::string("[Kivo] cannot raise ") + c.down + ": Input/output error")) << done.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
  EXPECT_EQ(describe_file(kPreviousSettings), describe_record(old_));
  EXPECT_FALSE(exists(kToolRecord)) << "the update tool ran";
  EXPECT_FALSE(exists(c.down));
  EXPECT_EQ(read_file(c.up), "OK");
  const std::string flags = doctor_says("flags");
  EXPECT_NE(flags.find("run /usr/sbin/tx-update save"), std::string::npos) << flags;
}

INSTANTIATE_TEST_SUITE_P(, FlagDown,
                         ::testing::Values(FlagCase{"CalibOK", kCalibOk, kSettingChange},
                                           FlagCase{"SettingChange", kSettingChange, kCalibOk}),
                         RowName());

// ---- 4: the undo copy survives a run that fails -------------------------------

// The new record's write fails (a full disk), or the run is killed while the
// record is synced: the settings file and its previous copy are both as they
// were, so txdat undo still goes back to the calibration before.
TEST_F(CommitFault, ARunThatFailsChangesNeitherFile) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int create = temporary_for(calls, "tavrix.dat");
  ASSERT_GE(create, 0) << calls_text(calls, commit_start(calls));
  const int fd = calls[static_cast<size_t>(create)].returned_fd();
  const int write = find_call(
      calls, [fd](const TracedCall& c) { return c.name == "write" && c.first_fd() == fd; }, create);
  const int sync = find_call(
      calls, [fd](const TracedCall& c) { return c.name == "fsync" && c.first_fd() == fd; }, create);
  ASSERT_GE(write, 0);
  ASSERT_GE(sync, 0);
  const ino_t inode = inode_of(kDefaultSettings);

  const Finished full = calibrate_with(aimed_at(calls[static_cast<size_t>(write)], "error=ENOSPC"), "write");
  ASSERT_TRUE(full.exited) << full.err;
  expect_nothing_changed(full, inode);

  lay_out_files();
  const Finished killed =
      calibrate_with(aimed_at(calls[static_cast<size_t>(sync)], "error=EIO:signal=SIGKILL"), "fsync");
  EXPECT_FALSE(killed.exited && killed.status == 0) << killed.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(old_));
  EXPECT_EQ(describe_file(kPreviousSettings), describe_record(older_)) << "the copy for undo was lost";
}

// ---- 5: the doctor after a kill ----------------------------------------------

// Killed after CalibOK, as the tool was to start (at the note of the
// hand-over, the last call before the exec): the calibration is stored and
// finished, but tx-update never ran, and the doctor says to run it.
TEST_F(CommitFault, TheDoctorTellsAKillBeforeTheHandOver) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int exec = find_call(
      calls, [](const TracedCall& c) { return c.name == "execve" && c.names(kUpdateTool); }, 1);
  ASSERT_GE(exec, 1) << calls_text(calls, commit_start(calls));
  const int calib_ok = find_call(
      calls, [](const TracedCall& c) { return c.names(kCalibOk); }, commit_start(calls));
  ASSERT_GE(calib_ok, 0);
  // Between CalibOK and the exec: the call right before the exec.
  const TracedCall& before_exec = calls[static_cast<size_t>(exec - 1)];
  ASSERT_GT(exec - 1, calib_ok);

  const Finished killed = calibrate_with(aimed_at(before_exec, "error=EIO:signal=SIGKILL"), before_exec.name);
  EXPECT_FALSE(killed.exited) << killed.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
  EXPECT_FALSE(exists(kToolRecord));
  const std::string flags = doctor_says("flags");
  EXPECT_EQ(flags.rfind("note    flags: ", 0), 0u) << flags;
  EXPECT_NE(flags.find("never handed over to /usr/sbin/tx-update"), std::string::npos) << flags;
  EXPECT_NE(flags.find("run /usr/sbin/tx-update save"), std::string::npos) << flags;
}

// Killed after the record's rename, before CalibOK: the record is stored; the
// doctor does not call that an abnormal end with nothing stored.
TEST_F(CommitFault, TheDoctorTellsAKillAfterTheRecordWasStored) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int rename = find_call(calls, [](const TracedCall& c) {
    return c.name.rfind("rename", 0) == 0 && c.args.find("\"tavrix.dat\"") != std::string::npos;
  });
  ASSERT_GE(rename, 0);
  const int calib_ok = find_call(
      calls, [](const TracedCall& c) { return c.names(kCalibOk); }, rename);
  ASSERT_GE(calib_ok, 0) << calls_text(calls, rename);

  const TracedCall& at = calls[static_cast<size_t>(calib_ok)];
  const Finished killed = calibrate_with(aimed_at(at, "error=EIO:signal=SIGKILL"), at.name);
  EXPECT_FALSE(killed.exited) << killed.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
  EXPECT_EQ(describe_file(kPreviousSettings), describe_record(old_));
  const std::string flags = doctor_says("flags");
  EXPECT_EQ(flags.find("ended abnormally"), std::string::npos) << flags;
  EXPECT_NE(flags.find("stored"), std::string::npos) << flags;
  EXPECT_NE(flags.find("run /usr/sbin/tx-update save"), std::string::npos) << flags;
  EXPECT_NE(flags.find("txdat undo"), std::string::npos) << flags;
}

// Killed at the record's rename: the temporary it leaves is named.
TEST_F(CommitFault, TheDoctorNamesALeftoverTemporary) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int rename = find_call(calls, [](const TracedCall& c) {
    return c.name.rfind("rename", 0) == 0 && c.args.find("\"tavrix.dat\"") != std::string::npos;
  });
  ASSERT_GE(rename, 0);
  const TracedCall& at = calls[static_cast<size_t>(rename)];
  const Finished killed = calibrate_with(aimed_at(at, "error=EIO:signal=SIGKILL"), at.name);
  EXPECT_FALSE(killed.exited) << killed.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(old_));
  ASSERT_TRUE(has_temporary());
  const std::string left = doctor_says("temporaries");
  EXPECT_NE(left.find("/etc/tavrix/.tavrix.dat."), std::string::npos) << left;
  const std::string flags = doctor_says("flags");
  EXPECT_NE(flags.find("nothing was stored"), std::string::npos) << flags;
}

// ---- 6: what the messages blame -----------------------------------------------

// The previous copy cannot be made for want of space: its warning says so,
// not that the directory takes no new file, and the record is stored anyway.
TEST_F(CommitFault, ThePreviousCopysWarningNamesTheFullDisk) {
  const std::vector<TracedCall> calls = traced_calibration();
  const int create = temporary_for(calls, "tavrix.dat.previous");
  ASSERT_GE(create, 0) << calls_text(calls, commit_start(calls));
  const TracedCall& nameless = calls[static_cast<size_t>(create)];
  const std::string both = "openat:error=ENOSPC:when=" + std::to_string(nameless.occurrence) + ".." +
                           std::to_string(nameless.occurrence + 1);
  const Finished done = calibrate_with(both, "openat");

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(describe_file(kDefaultSettings), describe_record(new_));
  EXPECT_EQ(describe_file(kPreviousSettings), describe_record(older_));
  EXPECT_TRUE(has_line(done.err,
                       "[Kivo] warning: the record before this calibration could not be kept in "
                       "/etc/tavrix/tavrix.dat.previous: No space left on device"))
      << done.err;
}

// ---- the sweep's stand-in for Kivo -------------------------------------------

// The fault sweep drives Kivo's commit through commit_probe, hundreds of
// times; this keeps it the same program: from the read of the old record to
// the exec of the update tool, the probe makes the calls a real calibration
// makes, in the same order, on the same files.
class CommitProbe : public CommitFault {
 protected:
  void SetUp() override {
    CommitFault::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // commit_probe 1 takes these four samples, aux code 1.
    samples_.clear();
    for (long k = 0; k < 4; ++k) samples_.push_back({1000 + 101 * k, 4000 + 203 * k, 1});
  }
};

TEST_F(CommitProbe, MakesTheSameCallsAsKivo) {
  const std::vector<TracedCall> kivo = traced_calibration();
  const int kivo_start = commit_start(kivo);
  ASSERT_GE(kivo_start, 0) << calls_text(kivo);
  // The directory as Kivo left it to the commit: the driver's last sample too.
  ASSERT_TRUE(write_driver_sample(samples_.back().x, samples_.back().y, samples_.back().aux));
  const Finished probe = run_tool(
      [&] {
        std::vector<std::string> argv = strace_wrapper(kTrace);
        argv.push_back(COMMIT_PROBE);
        argv.push_back("1");
        return argv;
      }(),
      "", scratch() + "/probe", Millis(20000));
  ASSERT_TRUE(probe.exited && probe.status == 0) << probe.out << probe.err;
  const std::vector<TracedCall> probed = program_calls(kTrace);
  const int probe_start = commit_start(probed);
  ASSERT_GE(probe_start, 0) << calls_text(probed);

  const std::vector<std::string> a = comparable_calls(kivo, kivo_start);
  const std::vector<std::string> b = comparable_calls(probed, probe_start);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back().rfind("execve(\"/usr/sbin/tx-update\"", 0), 0u) << a.back();
  std::string diff;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "(none)", right = i < b.size() ? b[i] : "(none)";
    diff += (left == right ? "  " : "! ") + std::to_string(i) + ": " + left +
            (left == right ? "" : "\n     probe: " + right) + "\n";
  }
  EXPECT_EQ(a, b) << "Kivo's commit against commit_probe's:\n" << diff;
  std::printf("Kivo and commit_probe: %zu and %zu comparable calls from the read of the old record to the exec\n",
              a.size(), b.size());
}

class FullDisk : public KivoTest {};

// A driver directory with no space left and no sample file: CalibStart goes
// up empty and the run begins all the same (the settings file may live
// elsewhere), with a line that says so; touches that bring no sample then
// blame the full file system, not the driver, and nothing is stored.
TEST_F(FullDisk, SaysTheFlagIsEmptyAndBlamesTheFullFileSystemNotTheDriver) {
  std::string why;
  ASSERT_TRUE(system_->mount_tmpfs(kTavrixDir, 4 * 4096, false, &why)) << why;
  const std::string before = sealed_record(recognisable_record());
  ASSERT_TRUE(write_file(kDefaultSettings, before));
  // Fills what is left, a page at a time.
  for (int i = 0; write_file(std::string(kTavrixDir) + "/filler-" + std::to_string(i), std::string(4096, 'x')); ++i) {
  }
  ASSERT_FALSE(write_file(std::string(kTavrixDir) + "/probe", "OK")) << "the directory is not full";
  remove_tree(std::string(kTavrixDir) + "/probe");
  const std::string settings_before = file_state(kDefaultSettings);
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const Point first = shown_targets(4)[0];
  ASSERT_TRUE(wait_first_frame(first)) << "no window on a full driver directory";
  EXPECT_EQ(read_file(kCalibStart), "") << "start-up raises an empty CalibStart";

  const std::string ask_again =
      "[Kivo] no new touch data for target 1: the file system of /etc/tavrix is full: touch it again once there is "
      "room";
  for (int times = 1; times <= 2; ++times) {
    ASSERT_TRUE(wait_resting(first));
    ASSERT_TRUE(click(display_name(), first.x, first.y));
    ASSERT_TRUE(wait_kivo_says(ask_again, times)) << kivo_output();
  }
  ASSERT_TRUE(wait_resting(first));
  ASSERT_TRUE(click(display_name(), first.x, first.y));
  const Finished done = finish_kivo(Millis(10000));

  ASSERT_TRUE(done.exited) << "stdout:\n" << done.out << "stderr:\n" << done.err;
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_TRUE(has_line(done.err, "[Kivo] warning: /etc/tavrix/CalibStart was raised empty: No space left on device"))
      << done.err;
  EXPECT_TRUE(has_line(done.out,
                       "[Kivo] Calibration not saved: no new touch data for target 1 after 3 touches: the file system "
                       "of /etc/tavrix is full"))
      << done.out;
  EXPECT_EQ(done.out.find("from the driver"), std::string::npos) << done.out;
  EXPECT_EQ(file_state(kDefaultSettings), settings_before);
  EXPECT_FALSE(exists(kCalibStart));
  EXPECT_FALSE(exists(kCalibOk));
}

}  // namespace
}  // namespace e2e
