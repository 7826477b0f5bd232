// Calibration commit: reorder, fill, seal, store, raise CalibOK, hand over.
#include "commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_run.h"
#include "ending.h"
#include "kept_texts.h"
#include "kivo_voice.h"
#include "launcher_lines.h"
#include "layout.h"
#include "run.h"
#include "startup.h"
#include "stop_signals.h"
#include "tavrix_files.h"

void fill_calibration(SettingsRecord& record, int point_count, const int32_t raw_x[],
                      const int32_t raw_y[], int32_t aux_code) {
  record.point_mode = static_cast<uint8_t>(point_count);
  for (int i = 0; i < point_count; ++i) {
    record.points[i].x = store_le16(static_cast<uint16_t>(raw_x[i] & 0xFFFF));
    record.points[i].y = store_le16(static_cast<uint16_t>(raw_y[i] & 0xFFFF));
  }
  record.aux_code = aux_code >= 0 && aux_code <= 3 ? static_cast<uint8_t>(aux_code) : 0;
  seal(record);
}

StaleTargets find_stale_targets(int point_count, const int32_t raw_x[], const int32_t raw_y[],
                                const bool sample_new[]) {
  StaleTargets stale;
  for (int i = 0; i < point_count; ++i) {
    // The release stores a sample only when the reader took one.
    const bool taken = raw_x[i] != 0 && raw_y[i] != 0;
    const bool repeated = i > 0 && raw_x[i] == raw_x[i - 1] && raw_y[i] == raw_y[i - 1];
    if (taken && !repeated && sample_new[i]) continue;
    if (stale.first < 0) stale.first = i;
    ++stale.count;
  }
  return stale;
}

void keep_only_standard_streams() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 know no such call: every descriptor one by one.
  const long most = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (most > 0 ? most : 1024); ++fd) {
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

void restore_default_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// The record's other settings are carried over whatever state it is in (the
// driver's real settings may be in there), but a damaged one is named.
void warn_if_damaged(const SettingsRecord& record, ReadSize size, const std::string& path) {
  if (size < 0) return;
  char what[96];
  if (size < static_cast<ReadSize>(kRecordSize)) {
    snprintf(what, sizeof what, "%ld of %zu bytes", size, kRecordSize);
  } else {
    if (seal_matches(record)) return;
    snprintf(what, sizeof what, "stored CRC 0x%08X, computed 0x%08X", load_le32(record.crc), record_crc(record));
  }
  say("warning: %s held a damaged record (%s); its other settings were kept as read\n", path.c_str(), what);
}

// Kivo's line for a flag the store could not raise; the calibration stands.
// Returns whether the flag is up.
bool say_if_not_raised(const tavrix::RaisedFlag& flag) {
  if (!flag.raised) say("cannot raise %s: %s\n", flag.path.c_str(), flag.why.c_str());
  return flag.raised;
}

}  // namespace

ReadSize read_old_record(SettingsRecord& record, const SettingsFile& file) {
  const SettingsRead read = load_settings(file, record);
  const bool there = read.opened() || read.kind == tavrix::FileKind::kNotRegular;
  if (!there) {
    fprintf(stderr, kept::kSettingsMissing, file.path.c_str());
    // The driver tools' line says "does not exist" for a file that is there
    // behind a refused link, or unreadable: the reason is txdat's.
    if (read.kind != tavrix::FileKind::kMissing) {
      say("cannot read %s: %s\n", file.path.c_str(), read.why.c_str());
      return kUnreadable;
    }
    return kNotOpened;
  }
  // Opened, but the read itself failed: nothing of the file is known.
  if (read.opened() && read.load == Load::kUnreadable) {
    say("cannot read %s: %s\n", file.path.c_str(), read.why.c_str());
    return kUnreadable;
  }
  if (read.size < kRecordSize) {
    fprintf(stderr, kept::kShortData, "txdat", "read_tavrix_dat");
  } else {
    printf(kept::kSettingsLoaded, file.path.c_str());
  }
  return static_cast<ReadSize>(read.size);
}

namespace {

// Why a run for another user may not use the walk's end ("" when it may):
// the walk must have ended in the driver directory itself.
std::string refusal_of_walk_end(const SettingsFile& settings) {
  if (!settings.usable()) return settings.why;
  if (tavrix::is_driver_directory(settings.directory_fd)) return "";
  return std::string("it leads outside ") + tavrix::system_path(tavrix::kDirectory);
}

// Stores the calibration with stop signals held, so that none ends the
// process between the record and its flags; see commit_calibration.
Ending store_calibration(CalSession& run) {
  // Nothing is read or written before the samples are known to be fresh.
  const StaleTargets stale = find_stale_targets(run.options.point_count, run.raw_x, run.raw_y, run.sample_new);
  if (stale.count > 0) {
    say_out("Calibration not saved: no new touch data from the driver for target %d (%d of %d targets)\n",
            stale.first + 1, stale.count, run.options.point_count);
    return Ending::kNotStored;
  }

  // One resolution of the path serves the read and the write.
  const SettingsFile settings(run.options.config_path.c_str());
  // Judged again on the descriptor the store uses: a link may have changed since start-up.
  if (run.options.confined) {
    const std::string refusal = refusal_of_walk_end(settings);
    if (!refusal.empty()) {
      say_out("Calibration not saved: cannot use %s: %s\n", run.options.config_path.c_str(), refusal.c_str());
      return Ending::kNotStored;
    }
  }
  SettingsRecord record;
  memset(&record, 0, sizeof record);
  const ReadSize read = read_old_record(record, settings);
  // A record built on zeros over a file that is there would wipe the driver's other settings.
  if (read == kUnreadable) {
    say_out("Calibration not saved: the settings file %s could not be read\n", run.options.config_path.c_str());
    return Ending::kNotStored;
  }
  warn_if_damaged(record, read, run.options.config_path);
  // The record takes a copy in its own order; the run's samples stay in display order.
  int32_t record_x[kMaxPoints], record_y[kMaxPoints];
  std::copy(run.raw_x, run.raw_x + kMaxPoints, record_x);
  std::copy(run.raw_y, run.raw_y + kMaxPoints, record_y);
  reorder_to_record(run.options.point_count, record_x, record_y);
  fill_calibration(record, run.options.point_count, record_x, record_y, run.aux_code);

  const SettingsWrite written = write_tavrix_dat(record, settings);
  if (!written.stored) {
    // Nothing was stored: the ending's plan tells the driver side the calibration is over, as on a cancel.
    say_out("Calibration not saved: the settings file %s could not be written\n", run.options.config_path.c_str());
    return Ending::kNotStored;
  }

  if (!written.previous.kept && !written.previous.none) {
    say(launcher_lines::kPreviousNotKept, written.previous.path.c_str(), written.previous.why.c_str());
  }
  const bool setting_change = say_if_not_raised(written.setting_change);
  tavrix::ensure_tavrix_directory();
  const bool calib_ok = say_if_not_raised(tavrix::raise_flag(tavrix::kCalibOk, tavrix::FlagMode::kWorldWritable));
  // Stored, but the driver side was not told all of it, or the disk may lose it.
  const bool finished = setting_change && calib_ok && written.sync_failure.empty();

  const std::string tool = tavrix::system_path(tavrix::kUpdateTool);
  // A stop signal that came while the record and flags were written ends the
  // run here: the calibration is stored, but no tool may start after it.
  // A stop signal has a line of its own below, which tells the record is stored.
  if (stop_signal_taken() == 0) say_out(launcher_lines::kStored, run.options.config_path.c_str());
  // The tool's status would stand for Kivo's, and a record that may be lost
  // at a power cut, or a flag that stayed down, is not the whole job: the tool
  // waits until that is mended.
  const bool tool_there = access(tool.c_str(), R_OK) == 0;
  if (!written.sync_failure.empty()) {
    say("warning: the calibration is stored in %s but may not survive a power cut: %s%s%s\n",
        run.options.config_path.c_str(), written.sync_failure.c_str(), tool_there ? "; " : "",
        tool_there ? (tool + " is not started").c_str() : "");
  }
  if (stop_signal_taken() == 0 && finished && tool_there) {
    fflush(nullptr);  // what was printed must not vanish with the replaced process
    keep_only_standard_streams();
    // From here a stop signal ends the process by default, still before the tool.
    restore_default_signals();
    // The tool gets the environment Kivo was started with, not root's narrowed one.
    std::vector<char*> environment;
    for (std::string& variable : run.options.started_environment) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char save[] = "save";
    char* const arguments[] = {const_cast<char*>(tool.c_str()), save, nullptr};
    tavrix::note_hand_over(run.lock);
    execve(tool.c_str(), arguments, environment.data());
    const int error = errno;
    tavrix::forget_hand_over(run.lock);
    say("cannot run %s: %s\n", tool.c_str(), strerror(error));
  }
  const int stop = stop_signal_taken();
  if (stop != 0) {
    say(launcher_lines::kStoredDespiteSignal, stop, strsignal(stop), tool.c_str());
  }
  return finished ? Ending::kStored : Ending::kStoredUnfinished;
}

}  // namespace

Ending commit_calibration(CalSession& run) {
  hold_stop_signals();
  const Ending ending = store_calibration(run);
  // The run ends before a stop signal that waited is taken, so that its way
  // out keeps what was stored; unless stored, the flags come down.
  end_and_carry_out(run, ending);
  release_stop_signals();  // one that waited is noted now, and the run ends as it would have
  return ending;
}
