// The settings file as txdat check sees it: read exactly as it is, without the
// store's console messages, and its seal compared with the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "txdat.h"

// Reads up to 136 bytes of the file into a zeroed record, through the
// store's reader and its link rule. On kUnreadable, `why` says why and
// `error` holds the errno of the failed walk, open or read (0 for a link that
// is not followed).
Load load_record(const std::string& path, SettingsRecord& record, size_t& size, std::string& why, int* error = nullptr,
                 size_t* file_size = nullptr);

struct RecordCheck {
  Load load = Load::kUnreadable;
  size_t size = 0;
  size_t file_size = 0;  // more than 136: a record with bytes after it, which the driver does not expect
  std::string why;       // kUnreadable: the reason
  int error = 0;    // kUnreadable: errno
  uint32_t stored_crc = 0, computed_crc = 0;
  bool crc_matches() const { return load == Load::kWhole && stored_crc == computed_crc; }
  bool longer() const { return file_size > kRecordSize; }
};

// What txdat check judges: whole or short, and whether the seal matches.
RecordCheck check_record(const std::string& path, SettingsRecord& record);
