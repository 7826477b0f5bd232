// Every fault at the commit: a SIGKILL at each system call from the first
// touch of the driver's files to the hand-over, and ENOSPC, EIO and EDQUOT at
// each open, write, sync, link and rename, over Kivo's commit (commit_probe),
// txdat reset and txdat undo, on the atomic path and in place (a settings file
// bind-mounted from elsewhere). The positions come from a traced run of the
// same program, so a change in the code moves nothing by hand. After each
// fault: the record old or new and never cut, the previous copy as the
// outcome says, an exit status that tells the truth, the flags as documented,
// the doctor's word on what happened, and the next run working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "harness.h"
#include "kivo_fixture.h"
#include "syscall_trace.h"
#include "txdat.h"

namespace e2e {
namespace {

const char kPersist[] = "/etc/kivo-e2e/persistent.dat";
const char kTrace[] = "/etc/kivo-e2e/trace";

enum class Program { kKivoCommit, kTxdatReset, kTxdatUndo };

struct SweepCase {
  const char* name;
  Program program;
  bool in_place;  // the settings file is a bind mount: no rename can serve
  bool kills;     // else the errors
};
void PrintTo(const SweepCase& row, std::ostream* out) { *out << row.name; }

const SweepCase kSweeps[] = {
    {"kivo_commit_atomic_kills", Program::kKivoCommit, false, true},
    {"kivo_commit_atomic_errors", Program::kKivoCommit, false, false},
    {"kivo_commit_in_place_kills", Program::kKivoCommit, true, true},
    {"kivo_commit_in_place_errors", Program::kKivoCommit, true, false},
    {"txdat_reset_atomic_kills", Program::kTxdatReset, false, true},
    {"txdat_reset_atomic_errors", Program::kTxdatReset, false, false},
    {"txdat_reset_in_place_kills", Program::kTxdatReset, true, true},
    {"txdat_reset_in_place_errors", Program::kTxdatReset, true, false},
    {"txdat_undo_atomic_kills", Program::kTxdatUndo, false, true},
    {"txdat_undo_atomic_errors", Program::kTxdatUndo, false, false},
    {"txdat_undo_in_place_kills", Program::kTxdatUndo, true, true},
    {"txdat_undo_in_place_errors", Program::kTxdatUndo, true, false},
};

// The calls whose failure a full disk, a quota or a failing disk brings.
const std::set<std::string> kWriteSide = {"open", "openat", "write",  "pwrite64", "fsync",     "fdatasync",
                                          "link", "linkat", "rename", "renameat", "renameat2", "ftruncate"};
const char* const kErrors[] = {"ENOSPC", "EIO", "EDQUOT"};

// The allocator's calls touch no file, so a kill at one leaves the disk as a
// kill at the next call would; and under a sanitizer their number changes
// from run to run. They are no positions.
const std::set<std::string> kMemory = {"brk", "mmap", "munmap", "mprotect", "madvise", "mremap"};

std::vector<std::string> names_of(const std::vector<TracedCall>& calls) {
  std::vector<std::string> names;
  for (const TracedCall& call : calls) {
    if (kMemory.count(call.name) == 0) names.push_back(call.name);
  }
  return names;
}

std::vector<Sample> probe_samples(int set) {
  std::vector<Sample> samples;
  for (int k = 0; k < 4; ++k) samples.push_back({1000L * set + 101 * k, 4000L * set + 203 * k, set});
  return samples;
}

std::string factory_bytes() {
  const SettingsRecord record = factory_default_record();
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Disk {
  std::optional<std::string> record, previous;
  bool calib_ok = false, calib_start = false, setting_change = false, tool_ran = false, temporaries = false;
};

Disk look() {
  Disk d;
  d.record = read_file(kDefaultSettings);
  d.previous = read_file(kPreviousSettings);
  // The driver looks only at whether a flag exists; on a full disk it is raised empty.
  d.calib_ok = exists(kCalibOk);
  d.calib_start = exists(kCalibStart);
  d.setting_change = exists(kSettingChange);
  d.tool_ran = exists(kToolRecord);
  for (const std::string& name : names_in(kTavrixDir)) d.temporaries |= name.rfind(".tavrix.dat.", 0) == 0;
  return d;
}

std::string shown(const std::optional<std::string>& bytes) {
  return bytes ? describe_record(*bytes) : std::string("(missing)\n");
}

// Counts of what held, for the sweep's closing line.
struct Tally {
  int positions = 0, record_old = 0, record_new = 0, previous_kept = 0, gap = 0, status_true = 0, flags = 0, doctor = 0,
      doctor_at_exec = 0, next_run = 0, memory_calls = 0;
  std::map<std::string, int> endings;  // "killed", "exit 0", "exit 1", ...
};

class CommitSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    // In the sanitized build: LeakSanitizer cannot work under ptrace, and the
    // programs strace runs would say so at every exit. Other reports stay on.
    if (const char* asan = getenv("ASAN_OPTIONS")) {
      setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
    }
    std::string why;
    system_ = PrivateSystem::enter(&why);
    ASSERT_TRUE(system_) << why;
    const SweepCase& c = GetParam();
    old_ = sealed_record(recognisable_record());
    std::string older = recognisable_record();
    older[0] = 9;
    older_ = sealed_record(older);
    switch (c.program) {
      case Program::kKivoCommit:
        new_ = calibrated_record(old_, 4, probe_samples(1));
        break;
      case Program::kTxdatReset:
        new_ = factory_bytes();
        break;
      case Program::kTxdatUndo:
        new_ = older_;
        break;
    }
    ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
    if (c.in_place) {
      ASSERT_TRUE(write_file(kPersist, old_));
      ASSERT_TRUE(write_file(kDefaultSettings, ""));
      ASSERT_TRUE(system_->bind_file(kPersist, kDefaultSettings, &why)) << why;
    }
  }

  std::vector<std::string> program(int set) const {
    switch (GetParam().program) {
      case Program::kKivoCommit:
        return {COMMIT_PROBE, std::to_string(set)};
      case Program::kTxdatReset:
        return {program_beside_kivo("txdat"), "reset"};
      case Program::kTxdatUndo:
        return {program_beside_kivo("txdat"), "undo"};
    }
    return {};
  }

  // The same files before every run: the settings file, the copy kept
  // before it, the update tool; no flag, no lock file, nothing left over.
  void lay_out() {
    for (const std::string& name : names_in(kTavrixDir)) {
      if (name != "tavrix.dat" || !GetParam().in_place) remove_tree(std::string(kTavrixDir) + "/" + name);
    }
    unlink(kRootRunLock);
    ASSERT_TRUE(write_file(kDefaultSettings, old_, 0644));
    ASSERT_TRUE(write_file(kPreviousSettings, older_, 0644));
    ASSERT_TRUE(write_file(kUpdateTool, recording_tool(), 0755));
    remove_tree(kToolRecord);
  }

  Finished run(const std::vector<std::string>& wrapper, int set) {
    std::vector<std::string> argv = wrapper;
    for (const std::string& arg : program(set)) argv.push_back(arg);
    return run_tool(argv, "", system_->scratch() + "/run", Millis(20000));
  }

  std::string doctor_flags() {
    const Finished doctor = run_tool({program_beside_kivo("txdat"), "doctor"}, "", system_->scratch() + "/doctor");
    const std::string topic = "flags: ";
    const size_t at = doctor.out.find(topic);
    return at == std::string::npos ? "(no flags line)" : doctor.out.substr(at, doctor.out.find('\n', at) - at);
  }

  std::unique_ptr<PrivateSystem> system_;
  std::string old_, older_, new_;
};

TEST_P(CommitSweep, EveryFaultLeavesTheRecordOldOrNewAndTheNextRunWorks) {
  const SweepCase& c = GetParam();
  const bool kivo = c.program == Program::kKivoCommit;
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const auto began = std::chrono::steady_clock::now();
  const Finished traced = run(strace_wrapper(kTrace), 1);
  ASSERT_TRUE(traced.exited && traced.status == 0) << traced.out << traced.err;
  const std::vector<TracedCall> calls = program_calls(kTrace);
  const int first = find_call(calls, [](const TracedCall& call) { return holds(call.args, "/etc/tavrix"); });
  ASSERT_GE(first, 0) << calls_text(calls);
  // A second traced run makes the same calls, or a position would not name
  // one call of the program.
  {
    ASSERT_NO_FATAL_FAILURE(lay_out());
    ASSERT_TRUE(run(strace_wrapper(kTrace), 1).exited);
    const std::vector<TracedCall> again = program_calls(kTrace);
    ASSERT_EQ(names_of(calls), names_of(again)) << "first run:\n" << calls_text(calls, first) << "second run:\n" << calls_text(again, first);
  }

  // Where the previous copy has moved but the record has not: the one
  // instant a kill leaves the pair as (old, old). And where Kivo has noted
  // the hand-over but not yet become the tool.
  const int previous_moved = find_call(calls, [](const TracedCall& call) {
    return call.name.rfind("rename", 0) == 0 && holds(call.args, "\"tavrix.dat.previous\"");
  });
  const int record_stored = find_call(
      calls,
      [&](const TracedCall& call) {
        return (call.name.rfind("rename", 0) == 0 && holds(call.args, "\"tavrix.dat\"") && call.result == "0") ||
               (c.in_place && call.name == "pwrite64");
      },
      previous_moved < 0 ? first : previous_moved);
  ASSERT_GE(record_stored, 0) << calls_text(calls, first);
  const int hand_over_noted = find_call(calls, [](const TracedCall& call) { return holds(call.args, "handed over"); });

  ASSERT_NO_FATAL_FAILURE(lay_out());
  Tally tally;
  std::vector<std::string> failures;
  for (int i = first; i < static_cast<int>(calls.size()); ++i) {
    const TracedCall& at = calls[static_cast<size_t>(i)];
    std::vector<std::string> actions;
    if (kMemory.count(at.name) != 0) {
      ++tally.memory_calls;
    } else if (c.kills) {
      actions.push_back("error=EIO:signal=SIGKILL");
    } else if (kWriteSide.count(at.name) != 0) {
      for (const char* error : kErrors) actions.push_back(std::string("error=") + error);
    }
    for (const std::string& action : actions) {
      const std::string where = std::to_string(i) + ": " + at.name + "(" + at.args + ") " + action;
      auto fail = [&](const std::string& what) { failures.push_back(where + ": " + what); };
      ASSERT_NO_FATAL_FAILURE(lay_out());
      const Finished done = run(strace_wrapper(kTrace, aimed_at(at, action)), 1);
      // The fault must land on the call it was aimed at.
      const std::vector<TracedCall> faulted = program_calls(kTrace);
      const int hit = find_call(faulted, [](const TracedCall& call) { return call.injected || call.result == "?"; });
      if (hit < 0 || faulted[static_cast<size_t>(hit)].name != at.name ||
          faulted[static_cast<size_t>(hit)].occurrence != at.occurrence) {
        fail("the fault landed at " + (hit < 0 ? std::string("no call") : calls_text(faulted, hit, hit + 1)));
        continue;
      }
      ++tally.positions;
      const Disk d = look();
      const bool killed = !done.exited || done.status == 128 + SIGKILL;
      ++tally.endings[killed ? "killed" : "exit " + std::to_string(done.status)];
      const bool record_new = d.record == new_, record_old = d.record == old_;
      if (!record_new && !record_old) {
        fail("the record is neither old nor new:\n" + shown(d.record));
        continue;
      }
      ++(record_new ? tally.record_new : tally.record_old);

      // The previous copy: unchanged unless the record was stored; the record
      // it replaced once it was (or unchanged, when the store said it could not be kept).
      const bool said_not_kept = holds(done.err, "could not be kept") || holds(done.err, "cannot keep the previous");
      const bool in_gap = killed && i > previous_moved && i <= record_stored;
      bool previous_ok =
          record_old ? d.previous == older_ : d.previous == old_ || (said_not_kept && d.previous == older_);
      if (record_old && in_gap && d.previous == old_) {
        previous_ok = true;
        ++tally.gap;
      }
      if (previous_ok) {
        ++tally.previous_kept;
      } else {
        fail("the previous copy is\n" + shown(d.previous));
      }

      // The status tells the truth: 0 only for the whole job. Kivo's 3 is a
      // record stored with a step after it failed (the directory sync, a flag
      // that stayed down, each said in a line), and no tool started.
      const bool unsynced = holds(done.err, "may not survive a power cut");
      const bool flag_down = holds(done.err, "cannot raise");
      bool status_ok = true;
      if (killed) {
        status_ok = true;
      } else if (done.status == 0) {
        // txdat's status for a flag that stayed down is another matter (it says so).
        status_ok = record_new && !unsynced && (!kivo || (!flag_down && d.calib_ok && d.setting_change && d.tool_ran));
      } else if (kivo && done.status == 3) {
        status_ok =
            record_new && (unsynced || flag_down) && !d.tool_ran && (flag_down || (d.calib_ok && d.setting_change));
      } else {
        status_ok = record_old || (!kivo && (unsynced || flag_down));
      }
      if (status_ok) {
        ++tally.status_true;
      } else {
        fail("exit " + std::to_string(done.status) + " with the record " + (record_new ? "new" : "old") +
             "; stderr:\n" + done.err);
      }

      // Flags: SettingChange, CalibOK and the tool only after the record, the
      // tool only after both flags; a Kivo that stored nothing leaves none.
      const bool flags_ok = (!d.setting_change || record_new) && (!d.calib_ok || record_new) &&
                            (!d.tool_ran || (record_new && d.calib_ok && d.setting_change)) &&
                            (killed || done.status != 1 || !kivo || (!d.calib_ok && !d.calib_start));
      if (flags_ok) {
        ++tally.flags;
      } else {
        fail("flags: CalibOK " + std::to_string(d.calib_ok) + ", CalibStart " + std::to_string(d.calib_start) +
             ", SettingChange " + std::to_string(d.setting_change) + ", tool ran " + std::to_string(d.tool_ran));
      }

      // The doctor's word on a killed calibration.
      if (kivo && killed) {
        const std::string flags = doctor_flags();
        bool right;
        if (!d.calib_start) {
          right = holds(flags, "no CalibStart");
        } else if (record_old) {
          right = holds(flags, "nothing was stored");
        } else if (!d.calib_ok) {
          right = holds(flags, "stored its record") && holds(flags, "tx-update save") && holds(flags, "txdat undo");
        } else if (!d.tool_ran) {
          right = holds(flags, "never handed over") && holds(flags, "tx-update save");
          // Noted, then killed before the exec itself: the doctor cannot tell.
          if (!right && i > hand_over_noted && holds(flags, "handed over")) {
            right = true;
            ++tally.doctor_at_exec;
          }
        } else {
          right = holds(flags, "handed over");
        }
        if (right) {
          ++tally.doctor;
        } else {
          fail("the doctor says: " + flags);
        }
      }

      // The next run starts from what the fault left and stores whole.
      const std::optional<std::string> base = d.record, base_previous = d.previous;
      remove_tree(kToolRecord);
      const Finished next = run({}, 2);
      const Disk after = look();
      std::string expected;
      switch (c.program) {
        case Program::kKivoCommit:
          expected = calibrated_record(base.value_or(""), 4, probe_samples(2));
          break;
        case Program::kTxdatReset:
          expected = factory_bytes();
          break;
        case Program::kTxdatUndo:
          expected = base_previous.value_or("");
          break;
      }
      if (next.exited && next.status == 0 && after.record == expected && after.previous == base && !after.temporaries &&
          (!kivo || (after.calib_ok && after.tool_ran))) {
        ++tally.next_run;
      } else {
        fail("the next run: exit " + std::to_string(next.status) + ", temporaries " +
             std::to_string(after.temporaries) + ", record\n" + shown(after.record) + "stderr:\n" + next.err);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::string endings;
  for (const auto& [ending, count] : tally.endings)
    endings += (endings.empty() ? "" : ", ") + ending + " " + std::to_string(count);
  std::printf(
      "%s: %d positions (%d calls from the first touch of /etc/tavrix, %d of them the allocator's); %s; record old "
      "%d, new %d, neither 0; "
      "previous copy as the outcome says %d (%d of them in the instant between the two renames); status true %d; "
      "flags %d; doctor right %d (%d at the exec itself); next run whole %d; %.1f s\n",
      c.name, tally.positions, static_cast<int>(calls.size()) - first, tally.memory_calls, endings.c_str(), tally.record_old,
      tally.record_new, tally.previous_kept, tally.gap, tally.status_true, tally.flags, tally.doctor,
      tally.doctor_at_exec, tally.next_run, seconds);
  EXPECT_GT(tally.positions, 0);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(, CommitSweep, ::testing::ValuesIn(kSweeps), RowName());

}  // namespace
}  // namespace e2e
