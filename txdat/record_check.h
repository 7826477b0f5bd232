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
Load load_record(const std::string& path, SettingsRecord& record, size_t& size, std::string& why,
                 int* error = nullptr);

// The CRC-32 that the record's first 132 bytes call for.
uint32_t computed_crc(const SettingsRecord& record);

struct RecordCheck {
  Load load = Load::kUnreadable;
  size_t size = 0;
  std::string why;  // kUnreadable: the reason
  int error = 0;    // kUnreadable: errno
  uint32_t stored_crc = 0, computed_crc = 0;
  bool crc_matches() const { return load == Load::kWhole && stored_crc == computed_crc; }
};

// What txdat check judges: whole or short, and whether the seal matches.
RecordCheck check_record(const std::string& path, SettingsRecord& record);
