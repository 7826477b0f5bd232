// Reading and judging the settings file for txdat check and txdat doctor.
#include "record_check.h"

#include <cstring>

Load load_record(const std::string& path, SettingsRecord& record, size_t& size, std::string& why, int* error,
                 size_t* file_size) {
  memset(&record, 0, sizeof record);
  // The store's own reader, so that a link Kivo would not follow is refused
  // here too, with Kivo's reason.
  const SettingsFile file(path.c_str());
  const SettingsRead read = load_settings(file, record);
  size = read.size;
  if (file_size != nullptr) *file_size = read.file_size;
  if (read.load == Load::kUnreadable) {
    why = read.why;
    if (error != nullptr) *error = read.error;
  }
  return read.load;
}

RecordCheck check_record(const std::string& path, SettingsRecord& record) {
  RecordCheck check;
  check.load = load_record(path, record, check.size, check.why, &check.error, &check.file_size);
  if (check.load == Load::kWhole) {
    check.stored_crc = load_le32(record.crc);
    check.computed_crc = record_crc(record);
  }
  return check;
}
