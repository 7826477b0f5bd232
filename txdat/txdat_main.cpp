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
#include "fit.h"
#include "layout.h"
#include "record_check.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace {

void show_text(const std::string& path, const SettingsRecord& r, size_t size) {
  const uint32_t stored = load_le32(r.crc), computed = record_crc(r);
  printf("file          %s (%zu bytes)\n", path.c_str(), size);
  printf("point mode    %u\n", r.point_mode);
  printf("aux code      %u\n", r.aux_code);
  printf("setting bytes");
  for (uint8_t b : r.setting_bytes) printf(" %u", b);
  printf("\n");
  const int side = grid_side(r.point_mode);
  if (side > 0) {
    printf("points        (x, y) in raw controller units, rows top to bottom\n");
    for (int row = 0; row < side; ++row) {
      printf("             ");
      for (int column = 0; column < side; ++column) {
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

void show_json(const std::string& path, const SettingsRecord& r, size_t size) {
  const uint32_t stored = load_le32(r.crc), computed = record_crc(r);
  printf("{\"file\": \"");
  for (char c : path) {
    if (c == '"' || c == '\\') printf("\\%c", c);
    else if (static_cast<unsigned char>(c) < 0x20) printf("\\u%04x", c);
    else putchar(c);
  }
  printf("\", \"size\": %zu, \"point_mode\": %u, \"aux_code\": %u, \"setting_bytes\": [", size, r.point_mode,
         r.aux_code);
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
  for (int i = 0; i < 25; ++i) printf("%s[%u, %u]", i ? ", " : "", load_le16(r.points[i].x), load_le16(r.points[i].y));
  printf("], \"setting_words\": [");
  for (int i = 0; i < 10; ++i) printf("%s%u", i ? ", " : "", load_le16(r.setting_words[i]));
  printf("], \"crc\": %u, \"computed_crc\": %u, \"crc_matches\": %s}\n", stored, computed,
         stored == computed ? "true" : "false");
}

int command_show(const std::vector<std::string>& args) {
  bool json = false;
  const auto take = [&](const std::string&, const std::string&) {
    json = true;
    return std::string();
  };
  std::string path;
  if (!read_command_line(args, "show", {{"--json", Takes::kNothing}}, take, &path)) return kExitCannotRun;
  SettingsRecord record;
  size_t size;
  std::string why;
  if (load_record(path, record, size, why) == Load::kUnreadable) {
    fprintf(stderr, "txdat: cannot read %s: %s\n", path.c_str(), why.c_str());
    return kExitCannotRun;
  }
  if (size < sizeof record) fprintf(stderr, "txdat: %s holds %zu of 136 bytes; the rest shows as 0\n", path.c_str(), size);
  json ? show_json(path, record, size) : show_text(path, record, size);
  // A script must be able to trust the status without reading the text.
  const bool damaged = size < sizeof record || !seal_matches(record);
  return damaged ? kExitProblem : kExitOk;
}

int command_check(const std::vector<std::string>& args) {
  std::string path;
  // Every argument is a file here, even one that starts with "--".
  if (args.size() > 1) return usage_error("check takes one file");
  path = args.empty() ? tavrix::kDefaultSettings : args[0];
  SettingsRecord record;
  const RecordCheck check = check_record(path, record);
  switch (check.load) {
    case Load::kUnreadable:
      printf("%s: cannot be read: %s\n", path.c_str(), check.why.c_str());
      return kExitCannotRun;
    case Load::kShort:
      printf("%s: short record, %zu of 136 bytes\n", path.c_str(), check.size);
      return kExitProblem;
    case Load::kWhole:
      break;
  }
  if (!check.crc_matches()) {
    printf("%s: CRC mismatch, stored 0x%08X, computed 0x%08X\n", path.c_str(), check.stored_crc,
           check.computed_crc);
    return kExitProblem;
  }
  printf("%s: whole record, CRC 0x%08X matches\n", path.c_str(), check.stored_crc);
  return kExitOk;
}

// txdat's line for a flag the store could not raise; the record is stored all the same.
void say_if_not_raised(const tavrix::RaisedFlag& flag) {
  if (!flag.raised) fprintf(stderr, "txdat: cannot raise %s: %s\n", flag.path.c_str(), flag.why.c_str());
}

// undo and reset change the settings file and the copy beside it as a pair,
// so a running calibration keeps them out. Returns false after saying why;
// `fd` holds the lock (or -1 when the driver directory is missing).
bool hold_run_lock(int* fd) {
  tavrix::ensure_tavrix_directory();
  std::string why;
  switch (tavrix::lock_calibration(fd, &why)) {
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
  return false;
}

// What became of the record a write replaced, when it could not be kept.
void say_if_not_kept(const KeptPrevious& previous) {
  if (!previous.kept && !previous.none)
    fprintf(stderr, "txdat: cannot keep the previous record in %s: %s\n", previous.path.c_str(), previous.why.c_str());
}

int command_reset(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_error("reset takes no arguments");
  int lock = -1;
  if (!hold_run_lock(&lock)) return kExitCannotRun;
  const SettingsWrite reset = reset_tavrix_dat();
  if (lock >= 0) close(lock);
  if (!reset.stored) return kExitProblem;
  say_if_not_kept(reset.previous);
  say_if_not_raised(reset.setting_change);
  printf("%s: factory settings written\n", tavrix::kDefaultSettings);
  if (reset.previous.kept) printf("%s: the record before them; txdat undo puts it back\n", reset.previous.path.c_str());
  return kExitOk;
}

int command_undo(const std::vector<std::string>& args) {
  std::string path;
  if (!read_command_line(args, "undo", {}, nullptr, &path)) return kExitCannotRun;
  int lock = -1;
  if (!hold_run_lock(&lock)) return kExitCannotRun;
  const SettingsFile file(path.c_str());
  const SettingsUndo undo = undo_tavrix_dat(file);
  if (lock >= 0) close(lock);
  if (!undo.found) {
    fprintf(stderr, "txdat: nothing to go back to: %s: %s\n", undo.previous_path.c_str(), undo.why.c_str());
    return kExitCannotRun;
  }
  if (!undo.write.stored) return kExitProblem;
  say_if_not_kept(undo.write.previous);
  say_if_not_raised(undo.write.setting_change);
  printf("%s: put back the record from %s (%zu bytes)\n", path.c_str(), undo.previous_path.c_str(), undo.size);
  if (undo.write.previous.kept)
    printf("%s: the record it replaced; a second undo brings that back\n", undo.write.previous.path.c_str());
  return kExitOk;
}

// The X protocol carries a screen's sides in 16-bit signed fields.
constexpr long kLargestSide = 32767;

// One side: decimal digits only, from 1 to the largest side.
bool parse_side(const std::string& text, int& side) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (value <= kLargestSide) value = value * 10 + (c - '0');  // stops growing once too large
  }
  if (value < 1 || value > kLargestSide) return false;
  side = static_cast<int>(value);
  return true;
}

bool parse_screen(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && parse_side(text.substr(0, x), width) && parse_side(text.substr(x + 1), height);
}

int command_fit(const std::vector<std::string>& args) {
  bool json = false;
  int width = 0, height = 0;
  double threshold = kDefaultFitThreshold;
  const auto take = [&](const std::string& name, const std::string& value) -> std::string {
    if (name == "--json") {
      json = true;
    } else if (name == "--screen") {
      if (!parse_screen(value, width, height)) return "--screen takes WIDTHxHEIGHT in pixels, each from 1 to 32767, e.g. 1024x768";
    } else {
      char* end = nullptr;
      threshold = strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(threshold > 0)) return "--threshold takes a positive number of pixels";
    }
    return "";
  };
  const auto screen_named = [&] {
    return std::string(width == 0 ? "fit needs --screen WxH, the size of the area Kivo calibrated" : "");
  };
  std::string path;
  if (!read_command_line(args, "fit",
                         {{"--json", Takes::kNothing}, {"--screen", Takes::kValue}, {"--threshold", Takes::kValue}},
                         take, &path, screen_named))
    return kExitCannotRun;

  SettingsRecord record;
  size_t size;
  std::string why;
  const Load load = load_record(path, record, size, why);
  if (load != Load::kWhole) {
    fprintf(stderr, "txdat: %s: %s\n", path.c_str(),
            load == Load::kShort ? "short record, nothing to fit" : ("cannot be read: " + why).c_str());
    return kExitCannotRun;
  }
  const CalibrationFit fit = fit_calibration(record, width, height, threshold);
  if (grid_side(record.point_mode) == 0) {
    fprintf(stderr, "txdat: %s: point mode %u is not a calibration of 4, 9, 16 or 25 points\n", path.c_str(),
            record.point_mode);
    return kExitProblem;
  }
  if (!fit.solved) {
    fprintf(stderr, "txdat: %s: the raw points lie on one line; no map fits them\n", path.c_str());
    return kExitProblem;
  }
  int suspects = 0;
  for (const PointFit& p : fit.points) suspects += p.suspect;
  const AffineMap& m = fit.map;
  if (json) {
    printf("{\"file\": \"%s\", \"screen\": [%d, %d], \"threshold\": %g, \"map\": [[%.9g, %.9g, %.9g], [%.9g, %.9g, %.9g]], "
           "\"points\": [", path.c_str(), width, height, threshold, m.a, m.b, m.c, m.d, m.e, m.f);
    for (size_t i = 0; i < fit.points.size(); ++i) {
      const PointFit& p = fit.points[i];
      printf("%s{\"index\": %zu, \"target_number\": %d, \"raw\": [%d, %d], \"target\": [%d, %d], \"fitted\": [%.2f, %.2f], \"residual\": %.2f, "
             "\"suspect\": %s}",
             i ? ", " : "", i, p.target_number, p.raw_x, p.raw_y, p.target_x, p.target_y, p.fitted_x, p.fitted_y, p.residual,
             p.suspect ? "true" : "false");
    }
    printf("], \"points_fitted\": %d, \"suspects\": %d}\n", fit.points_fitted, suspects);
  } else {
    const auto sign = [](double v) { return v < 0 ? '-' : '+'; };
    printf("map     pixel_x = %.6f * raw_x %c %.6f * raw_y %c %.2f\n", m.a, sign(m.b), std::fabs(m.b), sign(m.c),
           std::fabs(m.c));
    printf("        pixel_y = %.6f * raw_x %c %.6f * raw_y %c %.2f\n", m.d, sign(m.e), std::fabs(m.e), sign(m.f),
           std::fabs(m.f));
    printf("        fitted on %d of %zu points\n", fit.points_fitted, fit.points.size());
    // In the order the person touched them, each with its place in the record.
    printf("target  record  raw (x, y)      shown at (x, y)  residual (pixels)\n");
    std::vector<size_t> touched(fit.points.size());
    for (size_t i = 0; i < fit.points.size(); ++i) touched[fit.points[i].target_number - 1] = i;
    for (size_t i : touched) {
      const PointFit& p = fit.points[i];
      printf("%6d  %6zu  (%5d, %5d)  (%5d, %5d)   %8.2f%s\n", p.target_number, i, p.raw_x, p.raw_y, p.target_x,
             p.target_y, p.residual, p.suspect ? "  likely mis-touch: redo this target" : "");
    }
    if (record.point_mode == 4)
      printf("note    four corners leave little to check; a 9, 16 or 25 point grid singles out a mis-touch\n");
    printf("%d of %zu points beyond %.1f pixels\n", suspects, fit.points.size(), threshold);
  }
  return suspects > 0 ? kExitProblem : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    print_usage();
    return kExitOk;
  }
  if (command == "show") return command_show(args);
  if (command == "check") return command_check(args);
  if (command == "reset") return command_reset(args);
  if (command == "undo") return command_undo(args);
  if (command == "fit") return command_fit(args);
  if (command == "doctor") return run_doctor(args);
  return usage_error(("unknown command " + command).c_str());
}
