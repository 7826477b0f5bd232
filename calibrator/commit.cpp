// Calibration commit: reorder, fill, seal, store, raise CalibOK, hand over.
#include "commit.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "session.h"
#include "startup.h"
#include "tavrix_files.h"

namespace {

using Swap = std::pair<int, int>;

// The odd rows of a serpentine run right to left; these swaps reverse them.
constexpr Swap kNinePointSwaps[] = {{3, 5}};
constexpr Swap kSixteenPointSwaps[] = {{4, 7}, {5, 6}, {12, 15}, {13, 14}};
constexpr Swap kTwentyFivePointSwaps[] = {{5, 9}, {6, 8}, {15, 19}, {16, 18}};

template <size_t N>
void apply_swaps(const Swap (&swaps)[N], int32_t raw_x[], int32_t raw_y[]) {
  for (const Swap& swap : swaps) {
    std::swap(raw_x[swap.first], raw_x[swap.second]);
    std::swap(raw_y[swap.first], raw_y[swap.second]);
  }
}

}  // namespace

void reorder_to_record(int point_count, int32_t raw_x[], int32_t raw_y[]) {
  switch (point_count) {
    case 9:
      apply_swaps(kNinePointSwaps, raw_x, raw_y);
      break;
    case 16:
      apply_swaps(kSixteenPointSwaps, raw_x, raw_y);
      break;
    case 25:
      apply_swaps(kTwentyFivePointSwaps, raw_x, raw_y);
      break;
    default:
      break;  // 4 corners are already clockwise from the top-left
  }
}

void fill_calibration(SettingsRecord& record, int point_count, const int32_t raw_x[],
                      const int32_t raw_y[], int32_t aux_code) {
  record.point_mode = static_cast<uint8_t>(point_count);
  for (int i = 0; i < point_count; ++i) {
    record.points[i].x = store_le16(static_cast<uint16_t>(raw_x[i] & 0xFFFF));
    record.points[i].y = store_le16(static_cast<uint16_t>(raw_y[i] & 0xFFFF));
  }
  record.aux_code = aux_code >= 0 && aux_code <= 3 ? static_cast<uint8_t>(aux_code) : 0;
  build_crc_table();
  record.crc = store_le32(record_crc(record));
}

bool commit_calibration() {
  SettingsRecord record;
  memset(&record, 0, sizeof record);
  read_tavrix_dat(record, session.config_path.c_str());
  reorder_to_record(session.point_count, session.raw_x, session.raw_y);
  fill_calibration(record, session.point_count, session.raw_x, session.raw_y, session.aux_code);

  if (!write_tavrix_dat(record, session.config_path.c_str())) {
    g_print("[Kivo] Calibration not saved: the settings file %s could not be written\n",
            session.config_path.c_str());
    // Nothing was stored: the driver side is told the calibration is over, as on a cancel.
    remove_calib_flags();
    return false;
  }

  tavrix::ensure_tavrix_directory();
  tavrix::raise_flag(tavrix::kCalibOk, tavrix::FlagMode::kWorldWritable);

  const std::string tool = tavrix::system_path(tavrix::kUpdateTool);
  if (access(tool.c_str(), R_OK) == 0) {
    fflush(nullptr);  // what was printed must not vanish with the replaced process
    execl(tool.c_str(), tool.c_str(), "save", static_cast<char*>(nullptr));
  }
  return true;
}
