// Reading and judging the settings file for txdat check and txdat doctor.
#include "record_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

Load load_record(const std::string& path, SettingsRecord& record, size_t& size, std::string& why,
                 int* error) {
  memset(&record, 0, sizeof record);
  size = 0;
  // A FIFO would hold the reader in open and a device would hand it bytes
  // that are no record, so only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    why = strerror(errno);
    return Load::kUnreadable;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (error != nullptr) *error = EINVAL;
    why = "not a regular file";
    return Load::kUnreadable;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    if (error != nullptr) *error = errno;
    why = strerror(errno);
    close(fd);
    return Load::kUnreadable;
  }
  size = fread(&record, 1, sizeof record, file);
  const bool failed = ferror(file) != 0;
  const int read_error = errno;
  fclose(file);
  if (failed) {
    if (error != nullptr) *error = read_error;
    why = "read error";
    return Load::kUnreadable;
  }
  return size == sizeof record ? Load::kWhole : Load::kShort;
}

RecordCheck check_record(const std::string& path, SettingsRecord& record) {
  RecordCheck check;
  check.load = load_record(path, record, check.size, check.why, &check.error);
  if (check.load == Load::kWhole) {
    check.stored_crc = load_le32(record.crc);
    check.computed_crc = record_crc(record);
  }
  return check;
}
