// txdat doctor: the driver's files (its directory, the flags, CalibData,
// tx-update) and the stored calibration, read with Kivo's own readers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "calibration_run.h"
#include "doctor_checks.h"
#include "fit.h"
#include "kept_texts.h"
#include "layout.h"
#include "mistouch.h"
#include "record_check.h"
#include "sample_reader.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace doctor {
namespace {

// Each unit starts at two of its kind, so the text needs no singular for minutes, hours or days:
// 119 s gives "119 s ago", 120 s "2 min ago", 7200 s "2 h ago" and 172800 s "2 days ago". A stamp
// ahead of the clock is told apart first.
std::string age_text(const struct timespec& when) {
  const double seconds = difftime(time(nullptr), when.tv_sec);
  if (seconds < 0) return "in the future by the clock";
  if (seconds < 120) return format("%.0f s ago", seconds);
  if (seconds < 7200) return format("%.0f min ago", seconds / 60);
  if (seconds < 172800) return format("%.0f h ago", seconds / 3600);
  return format("%.0f days ago", seconds / 86400);
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type: a
// regular file with st_mode 0100644 gives "0644".
std::string mode_text(mode_t mode) { return format("%04o", static_cast<unsigned>(mode & 07777)); }

bool holds_factory_points(const SettingsRecord& record) {
  // The points are compared byte for byte, so a single raw value that differs from the factory's
  // makes the record count as calibrated.
  const SettingsRecord factory = factory_default_record();
  return record.point_mode == factory.point_mode &&
         memcmp(record.points, factory.points, sizeof record.points) == 0;
}

}  // namespace

Sample read_sample() {
  const tavrix::SampleRead read = tavrix::read_sample();
  Sample s;
  s.kind = read.file;
  s.why = read.why;
  s.opened = read.read();
  // Coordinates are copied only from a file that was both opened and valid; otherwise x and y keep
  // their zeros, which are then no sample. Callers must look at valid before they print them.
  s.valid = s.opened && read.valid;
  if (s.valid) s.x = read.x, s.y = read.y;
  // The value -1 marks a sample without an aux value, so that it differs from an aux of 0.
  s.aux = read.has_aux ? read.aux : -1;
  if (s.opened) s.modified = read.note.modified;
  s.note = read.note;
  // What Kivo would print for this file, without its final newline.
  for (int i = 0; i < read.ends; ++i) s.said += kept::kSampleEndedEarly;
  while (!s.said.empty() && s.said.back() == '\n') s.said.pop_back();
  return s;
}

std::string sample_text(const Sample& s) { return format("raw (%d, %d), aux %d", s.x, s.y, s.aux); }

tavrix::LockResult probe_run_lock() { return tavrix::probe_calibration_lock(); }

// The checks go from absent to wrong kind to not writable, and each return leaves exactly one
// finding. stat follows links, so a symbolic link to a directory passes as the directory it leads
// to.
void look_at_directory(Findings& f) {
  const std::string dir = tavrix::system_path(tavrix::kDirectory);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    const std::string parent = tavrix::directory_of(dir);
    // A missing directory is harmless only where Kivo can make it, which takes write permission in
    // the parent.
    if (errno == ENOENT && access(parent.c_str(), W_OK) == 0) {
      f.add(Level::kNote, "driver directory",
            dir + " does not exist; Kivo creates it (mode 0775) when it starts");
    } else {
      f.add(Level::kProblem, "driver directory",
            dir + " does not exist and this user cannot create it (" + strerror(errno) +
                "), so Kivo cannot raise CalibStart and ends with status 255; run Kivo as root");
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    f.add(Level::kProblem, "driver directory",
          dir +
              " is not a directory, so Kivo cannot raise CalibStart and ends with status 255; "
              "move it aside");
    return;
  }
  const std::string facts = format("%s, mode %s, owner uid %u", dir.c_str(),
                                   mode_text(st.st_mode).c_str(), static_cast<unsigned>(st.st_uid));
  if (access(dir.c_str(), W_OK) != 0) {
    // Saved at once, because the calls that build the message may change errno before it is used.
    // EROFS is kept apart since root cannot write to a read-only file system either, so the advice
    // has to be the mount and not the user.
    const int error = errno;
    f.add(Level::kProblem, "driver directory",
          facts +
              (error == EROFS ? ", is on a read-only file system"
                              : format(", is not writable by this user (uid %u): %s",
                                       static_cast<unsigned>(geteuid()), strerror(error))) +
              "; Kivo cannot raise CalibStart and ends with status 255" +
              (error == EROFS ? "; mount it writable" : "; run Kivo as root"));
    return;
  }
  f.add(Level::kOk, "driver directory", facts + ", writable by this user");
}

// Strictly later: a calibration takes seconds between CalibStart and its
// record, while the kernel's stamps may share one coarse tick (or second).
bool newer(const struct timespec& a, const struct timespec& b) {
  // Nanoseconds count only within the same second: 10 s + 500 ns is later than 10 s + 400 ns, and
  // equal stamps give false.
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

namespace {

// The settings file as the store reaches it, without following what Kivo would not.
bool settings_stat(const std::string& path, struct stat* st) {
  // The facts come from the opened file, not from a second look at the path. A successful open
  // hands over the descriptor, which has to be closed here as only the facts are wanted.
  const tavrix::RegularFile file = tavrix::open_regular(path);
  if (!file.opened()) return false;
  *st = file.st;
  close(file.fd);
  return true;
}

}  // namespace

// A calibration begins with CalibStart, stores its record, raises CalibOK and
// then hands over to tx-update, noting that in the run lock file: which of
// those are on the disk tells how far a run that was stopped got.
void look_at_flags(Findings& f, tavrix::LockResult lock, const std::string& settings_path) {
  struct stat start_st {
  }, ok_st{}, record_st{};
  const std::string start = tavrix::system_path(tavrix::kCalibStart);
  const std::string tool = tavrix::system_path(tavrix::kUpdateTool);
  // lstat asks for the name itself, so a flag that is a symbolic link, even one to nothing, counts
  // as raised.
  const bool started = lstat(start.c_str(), &start_st) == 0;
  const bool finished = lstat(tavrix::system_path(tavrix::kCalibOk).c_str(), &ok_st) == 0;
  // A running calibration is ruled out before the flags are read: its CalibStart is up and CalibOK
  // may not be yet, which would otherwise look like a run that was stopped.
  if (lock == tavrix::LockResult::kBusy) {
    f.add(Level::kNote, "flags",
          "a calibration is running now: Kivo holds " + tavrix::system_path(tavrix::kRunLock));
    return;
  }
  if (!started) {
    f.add(Level::kOk, "flags", "no CalibStart, so no calibration is under way");
    return;
  }
  // The hand-over can be expected only if this user can read the tool. Without it, a run that
  // reached CalibOK is complete even with no note in the lock file.
  const bool tool_there = access(tool.c_str(), R_OK) == 0;
  if (finished) {
    // Three answers are possible once CalibOK is there: noted means done, unknown means that this
    // user could not find out, and what remains is a run that stored its record but did not pass
    // it on.
    const tavrix::HandOver hand_over = tavrix::handed_over();
    if (!tool_there || hand_over == tavrix::HandOver::kNoted) {
      f.add(Level::kOk, "flags",
            std::string("CalibStart and CalibOK are left from a finished calibration, as Kivo leaves them") +
                (tool_there ? ", and Kivo handed over to " + tool + " save" : ""));
    } else if (hand_over == tavrix::HandOver::kUnknown) {
      f.add(Level::kNote, "flags",
            "CalibStart and CalibOK are left from a finished calibration; whether Kivo handed over to " + tool +
                " afterwards cannot be read here (" + tavrix::system_path(tavrix::kRunLock) +
                "); run txdat doctor as root");
    } else {
      f.add(Level::kNote, "flags",
            "CalibStart and CalibOK are left from a calibration whose record was stored, but Kivo never handed "
            "over to " +
                tool +
                " (it was stopped, or a step after the store failed: the disk could not be synced, or "
                "SettingChange stayed down): run " +
                tool + " save");
    }
    return;
  }
  // No CalibOK: stopped before the end. The record tells whether it got that far.
  if (settings_stat(settings_path, &record_st) && newer(record_st.st_mtim, start_st.st_mtim)) {
    f.add(Level::kNote, "flags",
          "CalibStart is left from a calibration that stored its record in " + settings_path +
              " (written after CalibStart) but was stopped before CalibOK, so " + tool + " never ran: run " + tool +
              " save to keep it, or txdat undo to go back to the record before it; "
              "then rm " +
              start);
    return;
  }
  f.add(Level::kNote, "flags",
        "CalibStart is left from a calibration that ended abnormally (no Kivo is running and "
        "there is no CalibOK) before its record was stored: nothing was stored, so nothing is to be "
        "done for the settings; the driver may still be taking touches as calibration "
        "samples; Kivo removes it when it starts, or remove it: rm " +
            start);
}

// The search is made in the directory where the settings path ends after its links, which may
// differ from the one the path names. A path whose links cannot be followed adds nothing here;
// look_at_settings reports on the record itself.
void look_at_temporaries(Findings& f, const std::string& settings_path) {
  const tavrix::LinkEnd end = tavrix::follow_trusted_links(settings_path);
  if (!end.ok) return;
  // Opening "." gives a descriptor of its own for reading the entries. directory_fd is closed
  // before the result is tested, so the return on failure does not leak it.
  const int fd = openat(end.directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(end.directory_fd);
  if (fd < 0) return;
  // On success the stream owns fd, and closedir below closes both; fstatat may use fd until then.
  // Only when fdopendir fails is it still ours to close.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const std::string directory = tavrix::directory_of(end.path);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    struct stat st {};
    // Links are not followed, so a link with a temporary's name is passed over, as is a file that
    // vanished since readdir returned it.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The root directory is printed as an empty string, since "/" followed by the slash of the
    // format would give two.
    f.add(Level::kNote, "temporaries",
          format("%s/%s (%lld bytes) is left by a store that was stopped (the flags tell how far it got); "
                 "the next Kivo, txdat reset or txdat undo removes it",
                 directory == "/" ? "" : directory.c_str(), name.c_str(), static_cast<long long>(st.st_size)));
  }
  closedir(dir);
}

void look_at_sample_file(Findings& f) {
  const std::string path = tavrix::system_path(tavrix::kCalibData);
  struct stat st {};
  // With lstat a link to nothing still counts as present and goes on to the reader, which reports
  // it as a problem below. Only a name that is really absent ends here with a note.
  if (lstat(path.c_str(), &st) != 0) {
    f.add(Level::kNote, "CalibData",
          path +
              " does not exist: the driver has written no sample yet; txdat doctor --touch "
              "checks that it does");
    return;
  }
  const Sample s = read_sample();
  // A file the reader would not open is a problem, as no touch could get a sample through it. One
  // that opens but holds no valid sample is only a note further down, because the driver may yet
  // write a good one.
  if (!s.opened) {
    f.add(Level::kProblem, "CalibData",
          path + " is " +
              (s.kind == tavrix::FileKind::kRefusedLink  ? "a symbolic link that Kivo does not follow here"
               : s.kind == tavrix::FileKind::kSecondName ? "a second name of another file"
               : s.kind == tavrix::FileKind::kNotRegular ? "not a regular file"
               : s.kind == tavrix::FileKind::kMissing    ? "a symbolic link to nothing"
                                                        : "unreadable (" + s.why + ")") +
              ", so Kivo treats it as missing and every touch would lack its sample; remove it");
    return;
  }
  const std::string facts = path + ", a regular file, written " + age_text(s.modified);
  if (s.valid) {
    f.add(Level::kOk, "CalibData", facts + ", holds " + sample_text(s));
  } else {
    f.add(Level::kNote, "CalibData",
          facts + ", holds no valid sample" + (s.said.empty() ? "" : " (" + s.said + ")") +
              "; Kivo reads it anew at each touch");
  }
}

// Each test relies on the ones before it, and the first that fails gives the only finding. Absence
// is a note, since a calibration works without the tool; a tool that is there but cannot be used
// is a problem.
void look_at_update_tool(Findings& f) {
  const std::string tool = tavrix::system_path(tavrix::kUpdateTool);
  struct stat st {};
  if (stat(tool.c_str(), &st) != 0) {
    f.add(Level::kNote, "tx-update",
          tool + " is absent: the hand-over after a calibration is skipped");
    return;
  }
  const std::string facts = tool + ", mode " + mode_text(st.st_mode);
  if (!S_ISREG(st.st_mode)) {
    f.add(Level::kProblem, "tx-update",
          facts + ", is not a regular file: the hand-over fails; replace it");
  } else if (access(tool.c_str(), R_OK) != 0) {
    f.add(Level::kProblem, "tx-update",
          facts + ", is not readable by this user: Kivo skips the hand-over; run Kivo as root");
  } else if (access(tool.c_str(), X_OK) != 0) {
    f.add(Level::kProblem, "tx-update",
          facts +
              ", is not executable: the hand-over will be skipped; make it executable: chmod 755 " +
              tool);
  } else {
    f.add(Level::kOk, "tx-update",
          facts + ", ready: Kivo runs \"" + tool + " save\" after a calibration");
  }
}

namespace {

// No record at all: missing, behind a refused link, or not readable.
void say_unreadable(Findings& f, const std::string& path, const RecordCheck& check) {
  if (check.error == ENOENT) {
    f.add(Level::kNote, "settings",
          path +
              " does not exist: a calibration writes a new one whose other settings start "
              "at zero; txdat reset writes the factory settings first");
  } else if (check.error == 0) {
    // A link the walk refused: Kivo would neither read nor write through it.
    f.add(Level::kProblem, "settings",
          path + " cannot be read: " + check.why +
              ", and Kivo refuses it too, so a calibration would not be saved; remove that "
              "link, then txdat reset writes the factory settings");
  } else {
    f.add(Level::kProblem, "settings",
          path + " cannot be read: " + check.why +
              "; put a regular file there (txdat reset writes the factory settings to " +
              tavrix::kDefaultSettings + ")");
  }
}

// Fewer than 136 bytes: Kivo would carry the remains into the new record.
void say_short(Findings& f, const std::string& path, const RecordCheck& check) {
  f.add(
      Level::kProblem, "settings",
      format("%s holds %zu of 136 bytes, a damaged record whose remains Kivo would carry into "
             "the new one; txdat reset writes the factory settings, then calibrate",
             path.c_str(), check.size));
}

// The record as read: whether it is there, whole and sealed. Returns whether
// it was read whole, so there is a calibration to look at.
bool judge_record(Findings& f, const std::string& path, SettingsRecord& record) {
  // The bytes go straight into the caller's record, which may be used only when this method
  // returns true.
  const RecordCheck check = check_record(path, record);
  switch (check.load) {
    case Load::kUnreadable:
      say_unreadable(f, path, check);
      return false;
    case Load::kShort:
      say_short(f, path, check);
      return false;
    case Load::kWhole:
      break;
  }
  // A longer file also loads as whole, since its first 136 bytes fill the record, so the length
  // needs this test of its own. The fit is not judged then.
  if (check.longer()) {
    f.add(Level::kProblem, "settings",
          format("%s holds %zu bytes, more than the 136-byte record, so it is no record the driver expects; "
                 "a calibration writes a record of 136 bytes, or txdat reset writes the factory settings",
                 path.c_str(), check.file_size));
    return false;
  }
  if (check.crc_matches()) {
    f.add(Level::kOk, "settings",
          format("%s: whole record, CRC 0x%08X matches", path.c_str(), check.stored_crc));
  } else {
    // A wrong CRC is a problem but does not end the check: the record has its full length, so the
    // method still returns true and the stored points are judged as well.
    f.add(Level::kProblem, "settings",
          format("%s: CRC mismatch, stored 0x%08X, computed 0x%08X: a damaged record, whose other "
                 "settings Kivo would carry into the new one; txdat reset writes the factory "
                 "settings, then calibrate",
                 path.c_str(), check.stored_crc, check.computed_crc));
  }
  return true;
}

// The fit of the stored points to the targets Kivo would show on `area`.
void judge_fit(Findings& f, const SettingsRecord& record, const Area& area) {
  // The caller lets through only point modes for which grid_side is not 0, and only a known area.
  // A solved fit must hold at least one point, because worst is used below without a test for
  // null.
  const int mode = record.point_mode;
  const MonitorGeometry& g = area.rectangle;
  // The limit depends on the size of the area, so the same record can have suspects on one monitor
  // and none on another. It goes into the fit and is printed again as the limit in the last
  // message.
  const double threshold = mistouch_threshold(g.width, g.height);
  const CalibrationFit fit = fit_calibration(record, g.width, g.height, threshold);
  const std::string where = format("point mode %d, fit for %dx%d", mode, g.width, g.height);
  if (!fit.solved) {
    f.add(Level::kNote, "calibration",
          where + ": the raw points lie on one line, no map fits them; calibrate again");
    return;
  }
  const PointFit* worst = nullptr;
  int suspects = 0;
  for (const PointFit& p : fit.points) {
    // The comparison is strict, so the first of several equal residuals is kept. The pointer leads
    // into fit.points, which must not change while worst is in use.
    if (worst == nullptr || p.residual > worst->residual) worst = &p;
    suspects += p.suspect;
  }
  if (suspects == 0) {
    f.add(Level::kOk, "calibration",
          format("%s: largest residual %.1f px, no likely mis-touch", where.c_str(),
                 worst->residual));
    return;
  }
  // The distance from the start of fit.points is printed as the record index, so the fit has to
  // keep its points in the record's order. The target number is given beside it because the two
  // need not agree.
  const size_t index = static_cast<size_t>(worst - fit.points.data());
  f.add(Level::kNote, "calibration",
        format("%s: largest residual %.1f px at target %d (record index %zu, raw (%d, %d), "
               "shown at (%d, %d)); %d likely mis-touch%s beyond %.1f px: calibrate again",
               where.c_str(), worst->residual, worst->target_number, index, worst->raw_x, worst->raw_y, worst->target_x,
               worst->target_y, suspects, suspects == 1 ? "" : "es", threshold));
}

}  // namespace

// The record first; a calibration only in a whole one, and its fit only where
// the display tells the calibrated size.
void look_at_settings(Findings& f, const std::string& path, const Area& area) {
  SettingsRecord record;
  if (!judge_record(f, path, record)) return;
  const int mode = record.point_mode;
  // A mode such as 0 or 5 belongs to no grid, and its points could not be matched to targets. It
  // is a note, as the record itself has already been judged.
  if (grid_side(mode) == 0) {
    f.add(Level::kNote, "calibration",
          format("point mode %d: no calibration of 4, 9, 16 or 25 points is stored", mode));
    return;
  }
  // Tested before the area, so that a screen which was never calibrated is reported as such even
  // without a display. Factory points are also kept from the fit, where they would be judged as if
  // someone had touched them.
  if (holds_factory_points(record)) {
    f.add(Level::kNote, "calibration", "point mode 4 with the factory corners: never calibrated");
    return;
  }
  // The targets depend on the size of the calibrated area, so residuals in pixels mean nothing
  // without it. The area stays unknown when DISPLAY is unset or the display did not answer.
  if (!area.known) {
    f.add(Level::kNote, "calibration",
          format("point mode %d; without a display the calibrated size is unknown: txdat fit "
                 "--screen WxH judges it",
                 mode));
    return;
  }
  judge_fit(f, record, area);
}

}  // namespace doctor
