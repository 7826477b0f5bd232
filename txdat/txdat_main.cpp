// txdat: shows, checks, resets and judges the tavrix driver's settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "doctor.h"
#include "doctor_findings.h"
#include "fit.h"
#include "json_text.h"
#include "layout.h"
#include "mistouch.h"
#include "option_reader.h"
#include "record_check.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace {

// Paths and reasons come from the command line and from names anyone may have
// made: printed as text, what a terminal would take as a command is escaped.
using doctor::shown;

// Prints the record for a person, one labelled line per field, with the multi-byte fields decoded
// from little-endian first. `size` is the number of bytes really read, not the record's length:
// after a short read the fields beyond it show the zeros load_record put there. Nothing is judged
// here except the CRC line; the exit status is command_show's business.
void show_text(const std::string& path, const SettingsRecord& r, size_t size) {
  const uint32_t stored = load_le32(r.crc), computed = record_crc(r);
  printf("file          %s (%zu bytes)\n", shown(path).c_str(), size);
  printf("point mode    %u\n", r.point_mode);
  printf("aux code      %u\n", r.aux_code);
  printf("setting bytes");
  for (uint8_t b : r.setting_bytes) printf(" %u", b);
  printf("\n");
  // The point mode is a byte from the file and may hold any value. grid_side gives 0 for one that
  // is not a known grid, and then no slot is looked up, so a damaged byte cannot lead the loops
  // outside the 25 points.
  const int side = grid_side(r.point_mode);
  if (side > 0) {
    printf("points        (x, y) in raw controller units, rows top to bottom\n");
    for (int row = 0; row < side; ++row) {
      printf("             ");
      for (int column = 0; column < side; ++column) {
        // The slot has to be looked up because the record is not stored in reading order. The
        // factory corners go round the square, (0, 0), (2047, 0), (2047, 2047), (0, 2047), so
        // counting slots row by row would swap the two bottom ones.
        const CalPoint& p = r.points[record_index(side, row, column)];
        printf(" (%5u, %5u)", load_le16(p.x), load_le16(p.y));
      }
      printf("\n");
    }
  } else {
    printf("points        point mode is not 4, 9, 16 or 25: no grid\n");
  }
  printf("setting words");
  for (uint16_t w : r.setting_words) printf(" %u", load_le16(w));
  printf("\n");
  printf("crc           0x%08X stored, 0x%08X computed: %s\n", stored, computed,
         stored == computed ? "matches" : "DOES NOT MATCH");
}

// The same fields for a program, with the path quoted by json_string instead of escaped for a
// terminal. The points appear twice: "grid" holds them as rows and stays an empty array when the
// point mode names no grid, while "points" holds the raw slots whatever the mode is.
void show_json(const std::string& path, const SettingsRecord& r, size_t size) {
  const uint32_t stored = load_le32(r.crc), computed = record_crc(r);
  printf("{\"file\": %s, \"size\": %zu, \"point_mode\": %u, \"aux_code\": %u, \"setting_bytes\": [",
         json_string(path).c_str(), size, r.point_mode, r.aux_code);
  // The separator is printed before each element but the first, which leaves no trailing comma for
  // a JSON parser to reject. The other arrays here do the same.
  for (int i = 0; i < 10; ++i) printf("%s%u", i ? ", " : "", r.setting_bytes[i]);
  printf("], \"grid\": [");
  const int side = grid_side(r.point_mode);
  for (int row = 0; row < side; ++row) {
    printf("%s[", row ? ", " : "");
    for (int column = 0; column < side; ++column) {
      const CalPoint& p = r.points[record_index(side, row, column)];
      printf("%s[%u, %u]", column ? ", " : "", load_le16(p.x), load_le16(p.y));
    }
    printf("]");
  }
  printf("], \"points\": [");
  // All 25 slots in storage order, those the point mode does not use included. In the factory
  // record slots 4 to 24 are filled with 0xFF bytes and so read [65535, 65535].
  for (int i = 0; i < 25; ++i) printf("%s[%u, %u]", i ? ", " : "", load_le16(r.points[i].x), load_le16(r.points[i].y));
  printf("], \"setting_words\": [");
  for (int i = 0; i < 10; ++i) printf("%s%u", i ? ", " : "", load_le16(r.setting_words[i]));
  printf("], \"crc\": %u, \"computed_crc\": %u, \"crc_matches\": %s}\n", stored, computed,
         stored == computed ? "true" : "false");
}

// Shows whatever could be read, even from a damaged file, and lets the exit status carry the
// verdict. Only an unreadable file ends the command without output on stdout.
int command_show(const Subcommand& self, const std::vector<std::string>& args) {
  bool json = false;
  // With a single option in the list there is no index to look at. The empty string returned means
  // the option was accepted; a message would refuse it.
  const auto take = [&](size_t, const std::string&) {
    json = true;
    return std::string();
  };
  std::string path;
  int status = kExitOk;
  // False means the command is over before it began, and `status` already holds the code to exit
  // with.
  if (!read_subcommand(self, args, {{"json", 0, cli::Takes::kNothing}}, take, &path, &status)) return status;
  SettingsRecord record;
  size_t size, file_size = 0;
  std::string why;
  // A short load goes on from here: load_record zeroes the record before it reads, so the fields
  // the file did not reach have a defined value to show.
  if (load_record(path, record, size, why, nullptr, &file_size) == Load::kUnreadable) {
    fprintf(stderr, "txdat: cannot read %s: %s\n", shown(path).c_str(), shown(why).c_str());
    return kExitCannotRun;
  }
  // `size` stops at 136 while `file_size` is the file's real length, so at most one of the two
  // warnings appears. A 100-byte file gives size 100 and the first; a 200-byte file gives size
  // 136, file_size 200 and the second. Both go to stderr, which keeps the JSON on stdout
  // parseable.
  if (size < sizeof record)
    fprintf(stderr, "txdat: %s holds %zu of 136 bytes; the rest shows as 0\n", shown(path).c_str(), size);
  if (file_size > sizeof record) {
    fprintf(stderr, "txdat: %s holds %zu bytes; only the first 136 are shown\n", shown(path).c_str(), file_size);
  }
  json ? show_json(path, record, size) : show_text(path, record, size);
  // A script must be able to trust the status without reading the text.
  const bool damaged = size < sizeof record || file_size > sizeof record || !seal_matches(record);
  // The three tests are separate because none covers the others: a 200-byte file whose first 136
  // bytes carry a matching CRC is still reported as damaged.
  return damaged ? kExitProblem : kExitOk;
}

// Gives one verdict line on stdout, failures included, and stops at the first thing wrong in this
// order: unreadable, short, too long, CRC mismatch.
int command_check(const Subcommand& self, const std::vector<std::string>& args) {
  std::string path;
  int status = kExitOk;
  if (!read_subcommand(self, args, {}, nullptr, &path, &status)) return status;
  SettingsRecord record;
  const RecordCheck check = check_record(path, record);
  // Only a whole record goes past this switch. check_record fills in the two CRC values for kWhole
  // alone; in the other cases they are still 0 and must not be compared or printed.
  switch (check.load) {
    case Load::kUnreadable:
      printf("%s: cannot be read: %s\n", shown(path).c_str(), shown(check.why).c_str());
      return kExitCannotRun;
    case Load::kShort:
      printf("%s: short record, %zu of 136 bytes\n", shown(path).c_str(), check.size);
      return kExitProblem;
    case Load::kWhole:
      break;
  }
  // This has to come before the CRC test. The seal covers only bytes of the 136-byte record, so a
  // longer file can pass crc_matches() and would otherwise be called whole.
  if (check.longer()) {
    printf("%s: %zu bytes, longer than the 136-byte record\n", shown(path).c_str(), check.file_size);
    return kExitProblem;
  }
  if (!check.crc_matches()) {
    printf("%s: CRC mismatch, stored 0x%08X, computed 0x%08X\n", shown(path).c_str(), check.stored_crc,
           check.computed_crc);
    return kExitProblem;
  }
  printf("%s: whole record, CRC 0x%08X matches\n", shown(path).c_str(), check.stored_crc);
  return kExitOk;
}

// txdat's line for a flag the store could not raise; the record is stored all the same.
void say_if_not_raised(const tavrix::RaisedFlag& flag) {
  if (!flag.raised) fprintf(stderr, "txdat: cannot raise %s: %s\n", shown(flag.path).c_str(), flag.why.c_str());
}

// undo and reset change the settings file and the copy beside it as a pair,
// so a running calibration keeps them out. Returns false after saying why;
// `lock` holds the lock (none when the driver directory is missing).
bool hold_run_lock(tavrix::RunLock* lock) {
  // Done before locking so that a system without the driver directory gets one where possible. If
  // it cannot be made, the kNoDirectory case below lets the command go on without a lock.
  tavrix::ensure_tavrix_directory();
  std::string why;
  switch (tavrix::lock_calibration(lock, &why)) {
    case tavrix::LockResult::kLocked:
    case tavrix::LockResult::kNoDirectory:  // the write says what is wrong
      return true;
    case tavrix::LockResult::kBusy:
      fprintf(stderr, "txdat: a calibration is running; nothing changed\n");
      return false;
    case tavrix::LockResult::kUnavailable:
      fprintf(stderr, "txdat: cannot take the run lock %s: %s\n", tavrix::system_path(tavrix::kRunLock).c_str(),
              why.c_str());
      return false;
  }
  // Each LockResult above returns, so this is reached only with a value outside them; it counts as
  // not locked and nothing is changed.
  return false;
}

// What became of the record a write replaced, when it could not be kept.
void say_if_not_kept(const KeptPrevious& previous) {
  // This is a warning only: neither reset nor undo changes its exit status for a previous record
  // that was not kept.
  if (!previous.kept && !previous.none)
    fprintf(stderr, "txdat: cannot keep the previous record in %s: %s\n", shown(previous.path).c_str(),
            shown(previous.why).c_str());
}

// A record whose directory could not be synced is stored, but not the whole
// job: a script must not take it for done. Returns the status it gives.
int say_if_not_synced(const SettingsWrite& write, const std::string& path) {
  // An empty reason means there is no sync failure to report.
  if (write.sync_failure.empty()) return kExitOk;
  fprintf(stderr, "txdat: %s is stored but may not survive a power cut: %s\n", shown(path).c_str(),
          shown(write.sync_failure).c_str());
  return kExitProblem;
}

// Writes the factory record under the run lock, then reports what became of each part of the job:
// the previous record, the flag and the sync. A stored record alone does not give success; the
// flag must be raised and the sync must not have failed.
int command_reset(const Subcommand& self, const std::vector<std::string>& args) {
  int status = kExitOk;
  // The null path says that reset takes no FILE: it works on the default settings path and no
  // other.
  if (!read_subcommand(self, args, {}, nullptr, nullptr, &status)) return status;
  tavrix::RunLock lock;
  if (!hold_run_lock(&lock)) return kExitCannotRun;
  const SettingsWrite reset = reset_tavrix_dat();
  // Released before the result is looked at, so a failed write and a successful one both pass
  // through here, and a waiting calibration is not held up by the messages.
  tavrix::release_run_lock(lock);
  // No message is needed here, since write_tavrix_dat prints its own line to stderr when it cannot
  // store the record.
  if (!reset.stored) return kExitProblem;
  say_if_not_kept(reset.previous);
  say_if_not_raised(reset.setting_change);
  printf("%s: factory settings written\n", tavrix::kDefaultSettings);
  if (reset.previous.kept)
    printf("%s: the record before them; txdat undo puts it back\n", shown(reset.previous.path).c_str());
  // The driver reloads only on SettingChange, and a record the disk may lose
  // is not kept: without either the job is not done.
  const int synced = say_if_not_synced(reset, tavrix::kDefaultSettings);
  return reset.setting_change.raised ? synced : kExitProblem;
}

// Swaps the settings file with the record kept beside it and reports the parts as reset does. The
// run lock is one for the whole system and does not depend on the path, so a running calibration
// stops an undo of any FILE, not just the default one.
int command_undo(const Subcommand& self, const std::vector<std::string>& args) {
  std::string path;
  int status = kExitOk;
  if (!read_subcommand(self, args, {}, nullptr, &path, &status)) return status;
  tavrix::RunLock lock;
  if (!hold_run_lock(&lock)) return kExitCannotRun;
  const SettingsFile file(path.c_str());
  const SettingsUndo undo = undo_tavrix_dat(file);
  tavrix::release_run_lock(lock);
  // Having no earlier record exits with kExitCannotRun, which a script can tell from a write that
  // was tried and failed, kExitProblem just below.
  if (!undo.found) {
    fprintf(stderr, "txdat: nothing to go back to: %s: %s\n", shown(undo.previous_path).c_str(),
            shown(undo.why).c_str());
    return kExitCannotRun;
  }
  if (!undo.write.stored) return kExitProblem;
  say_if_not_kept(undo.write.previous);
  say_if_not_raised(undo.write.setting_change);
  printf("%s: put back the record from %s (%zu bytes)\n", shown(path).c_str(), shown(undo.previous_path).c_str(),
         undo.size);
  if (undo.write.previous.kept)
    printf("%s: the record it replaced; a second undo brings that back\n", shown(undo.write.previous.path).c_str());
  // Called before the flag is looked at, so that a sync failure is still reported when
  // SettingChange could not be raised either.
  const int synced = say_if_not_synced(undo.write, path);
  return undo.write.setting_change.raised ? synced : kExitProblem;
}

// The X protocol carries a screen's sides in 16-bit signed fields.
constexpr long kLargestSide = 32767;

// One side: decimal digits only, from 1 to the largest side.
bool parse_side(const std::string& text, int& side) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The bound is tested before the digit is added, so the value never exceeds 32767 * 10 + 9 =
    // 327679 and cannot overflow a long. "99999999" grows to 99999 and stays there, to be refused
    // below. The loop still runs to the end, so a stray character after many digits is found too.
    if (value <= kLargestSide) value = value * 10 + (c - '0');  // stops growing once too large
  }
  // `side` is written only after this test; a refused text leaves the caller's value alone.
  // Leading zeros are accepted: "0768" gives 768.
  if (value < 1 || value > kLargestSide) return false;
  side = static_cast<int>(value);
  return true;
}

// Splits at the first 'x' and leaves the rest to parse_side: "1024x768x2" hands it "768x2", which
// fails on the second 'x'. On failure `width` may already be set, as with "1024x0", so the caller
// must not use either side after false.
bool parse_screen(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && parse_side(text.substr(0, x), width) && parse_side(text.substr(x + 1), height);
}

// What `txdat fit` was asked for.
struct FitRequest {
  std::string path;
  bool json = false;
  // 0 stands for no --screen given; parse_side cannot produce it.
  int width = 0, height = 0;
  double threshold = 0;  // none given: Kivo's own for the screen
};

// Reads fit's options and path; false, with the status to exit with, when it
// may not go on.
bool read_fit_request(const Subcommand& self, const std::vector<std::string>& args, FitRequest* request, int* status) {
  // These number the options by their place in the list handed to read_subcommand below. The two
  // orders must stay the same, or a value would be taken for another option's.
  enum { kJson, kScreen, kThreshold };
  const auto take = [&](size_t option, const std::string& value) -> std::string {
    switch (option) {
      case kJson:
        request->json = true;
        break;
      case kScreen:
        if (!parse_screen(value, request->width, request->height))
          return "--screen takes WIDTHxHEIGHT in pixels, each from 1 to 32767, e.g. 1024x768";
        break;
      case kThreshold:
        // A threshold of 0 would call every rounded touch a mis-touch; inf would call none.
        if (!cli::decimal_number(value, 0, kLargestSide, &request->threshold) || !(request->threshold > 0))
          return "--threshold takes a number of pixels above 0, up to 32767, e.g. 10 or 2.5";
        break;
    }
    return "";
  };
  // A missing option never reaches `take`, so the required --screen needs this check of its own. A
  // width still at 0 shows that it was not given, and the message returned becomes the reason for
  // refusing.
  const auto screen_named = [&] {
    return std::string(request->width == 0 ? "fit needs --screen WxH, the size of the area Kivo calibrated" : "");
  };
  *status = kExitOk;
  return read_subcommand(
      self, args,
      {{"json", 0, cli::Takes::kNothing}, {"screen", 0, cli::Takes::kValue}, {"threshold", 0, cli::Takes::kValue}},
      take, &request->path, status, screen_named);
}

// The fit as one JSON object on standard output.
void print_fit_json(const FitRequest& request, const CalibrationFit& fit, int suspects) {
  const AffineMap& m = fit.map;
  // The coefficients keep more digits than the pixel values because they are multiplied by raw
  // coordinates: at a raw 2047, an error of 0.00001 in one already moves the result by 0.02
  // pixels.
  const auto map = [](double v) { return json_general(v, 9); };
  const auto pixels = [](double v) { return json_fixed(v, 2); };
  printf(
      "{\"file\": %s, \"screen\": [%d, %d], \"threshold\": %s, \"map\": [[%s, %s, %s], [%s, %s, %s]], "
      "\"points\": [",
      json_string(request.path).c_str(), request.width, request.height, json_general(request.threshold, 6).c_str(),
      map(m.a).c_str(), map(m.b).c_str(), map(m.c).c_str(), map(m.d).c_str(), map(m.e).c_str(), map(m.f).c_str());
  // Points stay in record order here, with "index" the slot; a reader who wants the touch order
  // sorts by "target_number". The text form prints them already sorted.
  for (size_t i = 0; i < fit.points.size(); ++i) {
    const PointFit& p = fit.points[i];
    printf(
        "%s{\"index\": %zu, \"target_number\": %d, \"raw\": [%d, %d], \"target\": [%d, %d], \"fitted\": [%s, %s], "
        "\"residual\": %s, \"suspect\": %s}",
        i ? ", " : "", i, p.target_number, p.raw_x, p.raw_y, p.target_x, p.target_y, pixels(p.fitted_x).c_str(),
        pixels(p.fitted_y).c_str(), pixels(p.residual).c_str(), p.suspect ? "true" : "false");
  }
  printf("], \"points_fitted\": %d, \"suspects\": %d}\n", fit.points_fitted, suspects);
}

// The fit as lines for a person: the map, then each point in the order the
// person touched them, each with its place in the record.
void print_fit_text(const FitRequest& request, const SettingsRecord& record, const CalibrationFit& fit, int suspects) {
  const AffineMap& m = fit.map;
  // The sign is printed apart from the magnitude, which std::fabs supplies, so a coefficient of
  // -0.001234 reads "- 0.001234" and not "+ -0.001234".
  const auto sign = [](double v) { return v < 0 ? '-' : '+'; };
  printf("map     pixel_x = %.6f * raw_x %c %.6f * raw_y %c %.2f\n", m.a, sign(m.b), std::fabs(m.b), sign(m.c),
         std::fabs(m.c));
  printf("        pixel_y = %.6f * raw_x %c %.6f * raw_y %c %.2f\n", m.d, sign(m.e), std::fabs(m.e), sign(m.f),
         std::fabs(m.f));
  printf("        fitted on %d of %zu points\n", fit.points_fitted, fit.points.size());
  printf("target  record  raw (x, y)      shown at (x, y)  residual (pixels)\n");
  // Turns the slot-to-target numbering round into a list of slots by touch: if slot 2 holds target
  // 1, touched[0] becomes 2 and record 2 is printed first. This relies on the target numbers being
  // 1 to n, each once; a repeated one would leave an entry at 0, and one outside the range would
  // write past the vector.
  std::vector<size_t> touched(fit.points.size());
  for (size_t i = 0; i < fit.points.size(); ++i) touched[fit.points[i].target_number - 1] = i;
  for (size_t i : touched) {
    const PointFit& p = fit.points[i];
    printf("%6d  %6zu  (%5d, %5d)  (%5d, %5d)   %8.2f%s\n", p.target_number, i, p.raw_x, p.raw_y, p.target_x,
           p.target_y, p.residual, p.suspect ? "  likely mis-touch: redo this target" : "");
  }
  // The map has six coefficients and four corners give eight coordinates, which leaves only two to
  // contradict it. Nine points give eighteen and leave twelve.
  if (record.point_mode == 4)
    printf("note    four corners leave little to check; a 9, 16 or 25 point grid singles out a mis-touch\n");
  printf("%d of %zu points beyond %.1f pixels\n", suspects, fit.points.size(), request.threshold);
}

// Loads the record, fits it for the given screen and prints the result in one of two forms. The
// refusals come in order, since each step needs the one before: a whole record, then a point mode
// that is a grid, then points that determine a map.
int command_fit(const Subcommand& self, const std::vector<std::string>& args) {
  FitRequest request;
  int status = kExitOk;
  if (!read_fit_request(self, args, &request, &status)) return status;

  SettingsRecord record;
  size_t size;
  std::string why;
  const Load load = load_record(request.path, record, size, why);
  if (load != Load::kWhole) {
    fprintf(stderr, "txdat: %s: %s\n", shown(request.path).c_str(),
            load == Load::kShort ? "short record, nothing to fit" : ("cannot be read: " + shown(why)).c_str());
    // A short record is a damaged one, as check and show judge it.
    return load == Load::kShort ? kExitProblem : kExitCannotRun;
  }
  // Only a record of a calibration has points to fit.
  if (grid_side(record.point_mode) == 0) {
    fprintf(stderr, "txdat: %s: point mode %u is not a calibration of 4, 9, 16 or 25 points\n",
            shown(request.path).c_str(), record.point_mode);
    return kExitProblem;
  }
  // 0 can only mean that no threshold was given, because the option reader refuses it. The default
  // waits until here as it depends on the screen: 1024x768 has a diagonal of 1280, and 16 + 1280 /
  // 400 is 19.2. It is stored in the request so that the printed threshold is the one used.
  if (request.threshold == 0) request.threshold = mistouch_threshold(request.width, request.height);
  const CalibrationFit fit = fit_calibration(record, request.width, request.height, request.threshold);
  // Without a solved map the fitted positions and residuals mean nothing, so this comes before
  // anything is counted or printed. Raw points that all coincide end here too.
  if (!fit.solved) {
    fprintf(stderr, "txdat: %s: the raw points lie on one line; no map fits them\n", shown(request.path).c_str());
    return kExitProblem;
  }
  int suspects = 0;
  // A bool adds as 0 or 1, so this counts the suspects. Both printers and the exit status use this
  // one count and cannot disagree.
  for (const PointFit& p : fit.points) suspects += p.suspect;
  if (request.json) {
    print_fit_json(request, fit, suspects);
  } else {
    print_fit_text(request, record, fit, suspects);
  }
  return suspects > 0 ? kExitProblem : kExitOk;
}

// One row per subcommand; a new one is one more row.
const std::vector<Subcommand> kSubcommands = {
    {"show", "show [--json] [FILE]",
     "Prints every field of the settings record, or with --json one JSON object.\n"
     "Exits 1 when the record is damaged (short, or its CRC does not match), 2\n"
     "when FILE cannot be read. FILE defaults to /etc/tavrix/tavrix.dat.\n",
     command_show},
    {"check", "check [FILE]",
     "Prints one line: whole with its CRC, a CRC mismatch, or short. Exits 0, 1\n"
     "for a damaged record, 2 when FILE cannot be read. FILE defaults to\n"
     "/etc/tavrix/tavrix.dat; a FILE that begins with - follows --.\n",
     command_check},
    {"reset", "reset",
     "Writes the factory-default record to /etc/tavrix/tavrix.dat and raises\n"
     "/etc/tavrix/SettingChange. The record it replaces is kept in\n"
     "/etc/tavrix/tavrix.dat.previous, for undo. Exits 1 when the record cannot\n"
     "be written or SettingChange cannot be raised, 2 while a calibration runs.\n",
     command_reset},
    {"undo", "undo [FILE]",
     "Puts back the record that Kivo, reset or undo last replaced, kept in\n"
     "FILE.previous, and raises SettingChange. The record it replaces is kept\n"
     "in turn, so a second undo goes forward again. Exits 1 when the record\n"
     "cannot be written or SettingChange cannot be raised, 2 when there is\n"
     "nothing to go back to or a calibration runs. FILE defaults to\n"
     "/etc/tavrix/tavrix.dat.\n",
     command_undo},
    {"fit", "fit --screen WxH [--threshold PIXELS] [--json] [FILE]",
     "Fits a map from the stored raw points to the targets Kivo showed on a WxH\n"
     "area and names each likely mis-touch as Kivo judges one: a point the map\n"
     "of the others misses by more than PIXELS (default Kivo's, 16 plus a 400th\n"
     "of the diagonal: 19.2 on 1024x768), numbering the targets in the order\n"
     "they were touched (target 1 is the first shown). Exits 1 when it names one\n"
     "or the record is damaged, 2 when FILE cannot be read. FILE defaults to\n"
     "/etc/tavrix/tavrix.dat.\n",
     command_fit},
    {"doctor", "doctor [--json] [--touch [SECONDS]] [FILE]",
     "Checks, changing nothing, whether a calibration would work and which\n"
     "monitor it would cover; exits 1 when a finding is a problem. --touch also\n"
     "raises CalibStart and waits (15 s by default) for one touch, to see\n"
     "whether the driver writes its sample. FILE defaults to\n"
     "/etc/tavrix/tavrix.dat.\n",
     run_doctor},
};

// The subcommand lines come from the table, so a new row shows up in the usage text by itself;
// only the program's own options are written out here.
std::string top_usage() { return usage_lines(kSubcommands) + "       txdat --help | --version\n"; }

}  // namespace

// Settles the program's own options, then finds the subcommand in the table and returns its status
// as the exit code.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const cli::Reading top = cli::read_options(args, {{}, true, true}, nullptr);
  switch (top.outcome) {
    case cli::Outcome::kHelp:
      printf("%s", top_usage().c_str());
      for (const Subcommand& c : kSubcommands) printf("\n%s:\n%s", c.name, c.about);
      printf("\nEach command takes --help.\n");
      return kExitOk;
    case cli::Outcome::kVersion:
      cli::print_version("txdat");
      return kExitOk;
    case cli::Outcome::kUsageError:
      return usage_error(top.problem, top_usage());
    case cli::Outcome::kRun:
      break;
  }
  // Must come before operands[0] is read, which does not exist when txdat is run without
  // arguments.
  if (top.operands.empty()) return usage_error("no command", top_usage());
  const std::string& name = top.operands[0];
  for (const Subcommand& c : kSubcommands) {
    // The handler gets its own table row along with the arguments after its name: "txdat show
    // --json f" calls command_show with "--json" and "f". Names are compared whole, so an
    // abbreviation such as "sh" falls through to the error below.
    if (name == c.name) return c.run(c, std::vector<std::string>(top.operands.begin() + 1, top.operands.end()));
  }
  return usage_error("unknown command '" + name + "'", top_usage());
}
