// Fuzzes the settings file: the input is its whole content, first loaded alone,
// then carried through a full commit of a calibration over it.
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commit.h"
#include "fuzz_support.h"
#include "session.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace {

std::string settings_path, setting_change, calib_ok, update_tool, tavrix_dir;

// Record position -> display index, for each point count.
const std::vector<int> record_order_4 = {0, 1, 2, 3};
const std::vector<int> record_order_9 = {0, 1, 2, 5, 4, 3, 6, 7, 8};
const std::vector<int> record_order_16 = {0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12};
const std::vector<int> record_order_25 = {0,  1,  2,  3,  4,  9,  8,  7,  6,  5,  10, 11, 12,
                                          13, 14, 19, 18, 17, 16, 15, 20, 21, 22, 23, 24};
const std::vector<int>* const record_orders[] = {&record_order_4, &record_order_9, &record_order_16,
                                                 &record_order_25};

// Aux codes the driver may have left, in range and out of it.
constexpr int32_t aux_codes[] = {0, 1, 2, 3, 4, -1, 255};

// Samples in display order, some above 16 bits; in some runs target 2 gets
// none, and then nothing may be stored.
int32_t sample_x(int i) { return 0x10000 * (i % 3) + 100 + 37 * i; }
int32_t sample_y(int i) { return 0x20000 + 50 + 29 * i; }
bool target_2_untouched(size_t size) { return size % 5 == 0; }

// The warning for a short record or a stale seal, worked out from the input.
std::string expected_damage_warning(const uint8_t* data, size_t size) {
  char what[96];
  if (size < kRecordSize) {
    snprintf(what, sizeof what, "%zu of %zu bytes", size, kRecordSize);
  } else {
    const uint32_t stored = static_cast<uint32_t>(data[132]) | static_cast<uint32_t>(data[133]) << 8 |
                            static_cast<uint32_t>(data[134]) << 16 | static_cast<uint32_t>(data[135]) << 24;
    const uint32_t computed = static_cast<uint32_t>(crc32(0L, data, kSealedBytes));
    if (stored == computed) return "";
    snprintf(what, sizeof what, "stored CRC 0x%08X, computed 0x%08X", stored, computed);
  }
  return "[Kivo] warning: " + settings_path + " held a damaged record (" + what +
         "); its other settings were kept as read\n";
}

// What loading a file of `size` bytes prints on standard output and error.
std::string expected_loader_out(size_t size) {
  return size >= kRecordSize ? "[TAVRIX] Loading config file " + settings_path + " OK !\n" : "";
}
std::string expected_loader_err(size_t size) {
  if (size >= kRecordSize) return "";
  return "In file txdat, function read_tavrix_dat: error or return less than expected data\n";
}

// libFuzzer's own timer (SIGALRM) is no stop signal here, but the commit
// holds SIGALRM with the stop signals and would cancel on one that waits.
// The timer is paused for the commit's length and then goes on.
struct TimerPaused {
  struct itimerval before {};
  TimerPaused() {
    const struct itimerval off {};
    setitimer(ITIMER_REAL, &off, &before);
  }
  ~TimerPaused() { setitimer(ITIMER_REAL, &before, nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz::private_root();
  tavrix::set_file_root_for_testing(root);
  tavrix_dir = tavrix::system_path(tavrix::kDirectory);
  settings_path = tavrix::system_path(tavrix::kDefaultSettings);
  setting_change = tavrix::system_path(tavrix::kSettingChange);
  calib_ok = tavrix::system_path(tavrix::kCalibOk);
  update_tool = tavrix::system_path(tavrix::kUpdateTool);
  FUZZ_CHECK(make_dirs(tavrix_dir));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No update tool below the root, so the commit can never replace this process.
  FUZZ_CHECK(access(update_tool.c_str(), F_OK) != 0);
  // Each input starts from the settings file alone, as the last one's commit left more.
  for (const std::string& left : {setting_change, calib_ok, settings_path + ".previous"}) unlink(left.c_str());
  FUZZ_CHECK(write_file(settings_path, std::string(reinterpret_cast<const char*>(data), size)));
  const size_t loaded = std::min(size, kRecordSize);

  // The loader alone: what arrives replaces the first bytes, the rest stays.
  SettingsRecord record;
  memset(&record, 0xAD, sizeof record);
  {
    OutputCapture capture;
    const SettingsFile file(settings_path.c_str());
    read_old_record(record, file);
    FUZZ_CHECK(capture.out() == expected_loader_out(size));
    FUZZ_CHECK(capture.err() == expected_loader_err(size));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  FUZZ_CHECK(memcmp(bytes, data, loaded) == 0);
  FUZZ_CHECK(std::all_of(bytes + loaded, bytes + kRecordSize, [](uint8_t b) { return b == 0xAD; }));

  // The commit over the same file; the input's size picks the run.
  const std::vector<int>& order = *record_orders[size % 4];
  const int count = static_cast<int>(order.size());
  const int32_t aux = aux_codes[size % (sizeof aux_codes / sizeof aux_codes[0])];
  CalSession run;
  run.options.point_count = count;
  run.options.config_path = settings_path;
  run.aux_code = aux;
  for (int i = 0; i < count; ++i) {
    run.raw_x[i] = sample_x(i);
    run.raw_y[i] = sample_y(i);
    run.sample_new[i] = true;
  }
  if (target_2_untouched(size)) {
    run.raw_x[2] = run.raw_y[2] = 0;
    OutputCapture capture;
    const TimerPaused timer;
    FUZZ_CHECK(commit_calibration(run) == Ending::kNotStored);
    FUZZ_CHECK(capture.out() == "[Kivo] Calibration not saved: no new touch data from the driver for target 3 (1 of " +
                                    std::to_string(count) + " targets)\n");
    FUZZ_CHECK(capture.err().empty());
    // Nothing is read or written: the settings file holds the input as it was.
    FUZZ_CHECK(read_file(settings_path) == std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(list_directory(tavrix_dir) == (std::vector<std::string>{"tavrix.dat"}));
    return 0;
  }
  bool stored;
  {
    OutputCapture capture;
    const TimerPaused timer;
    stored = commit_calibration(run) == Ending::kStored;
    // The commit's words are the loader's, its one line naming the file it
    // stored, and, for a damaged record, its warning.
    FUZZ_CHECK(capture.out() == expected_loader_out(size) + "[Kivo] calibration stored in " + settings_path + "\n");
    FUZZ_CHECK(capture.err() == expected_loader_err(size) + expected_damage_warning(data, size));
  }
  FUZZ_CHECK(stored);

  // What the driver gets: the file's bytes on zeros, the calibration on top, sealed.
  SettingsRecord expected;
  memset(&expected, 0, sizeof expected);
  memcpy(&expected, data, loaded);
  expected.point_mode = static_cast<uint8_t>(count);
  expected.aux_code = aux >= 0 && aux <= 3 ? static_cast<uint8_t>(aux) : 0;
  for (int position = 0; position < count; ++position) {
    expected.points[position].x = store_le16(static_cast<uint16_t>(sample_x(order[position])));
    expected.points[position].y = store_le16(static_cast<uint16_t>(sample_y(order[position])));
  }
  const auto* sealed = reinterpret_cast<const Bytef*>(&expected);
  expected.crc = store_le32(static_cast<uint32_t>(crc32(0L, sealed, kSealedBytes)));

  const auto written = read_file(settings_path);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(written->size() == kRecordSize);
  FUZZ_CHECK(memcmp(written->data(), &expected, kRecordSize) == 0);
  FUZZ_CHECK(read_file(setting_change) == std::string("OK"));
  FUZZ_CHECK(read_file(calib_ok) == std::string("OK"));
  // The record it replaced is kept for undo, as it was (up to a whole record's
  // length), and no temporary file of the store is left beside them.
  const size_t kept = size < kRecordSize ? size : kRecordSize;
  FUZZ_CHECK(read_file(settings_path + ".previous") == std::string(reinterpret_cast<const char*>(data), kept));
  FUZZ_CHECK(list_directory(tavrix_dir) ==
             (std::vector<std::string>{"CalibOK", "SettingChange", "tavrix.dat", "tavrix.dat.previous"}));
  return 0;
}
