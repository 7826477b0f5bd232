// The settings record store: CRC-32 seal, and reading, writing and factory
// reset of the driver's settings file.
#include "txdat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavrix_files.h"

std::array<uint32_t, 256> crc_table;

namespace {

// Exponents of the CRC-32 generator polynomial below x^32.
constexpr int kGeneratorExponents[] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};

const char kShortWriteWarning[] = "Warning, fwrite() not complete!\n";

void report_cannot_write(const char* path) { fprintf(stderr, "Cannot write to %s\n", path); }

void report_short_write() { fwrite(kShortWriteWarning, 1, sizeof kShortWriteWarning - 1, stderr); }

// The file a path finally names: a settings path that is a symbolic link is
// written through, so the link the administrator made stays a link.
std::string follow_links(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(PATH_MAX);
    ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return path;
    std::string next(target.data(), static_cast<size_t>(n));
    path = next[0] == '/' ? next : tavrix::directory_of(path) + "/" + next;
  }
  return path;
}

// A filesystem that cannot sync a file at all (EINVAL) still holds what was written.
bool synced(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

enum class Stored { kYes, kCannotOpen, kIncomplete, kNoTemporary };

// Writes the record to a fresh file beside the target and renames it into
// place, so the driver sees either the old record or the new one, never a part.
Stored replace_atomically(const SettingsRecord& record, const std::string& target) {
  std::string temp = tavrix::directory_of(target) + "/.tavrix.dat.XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return Stored::kNoTemporary;

  struct stat old {};
  if (stat(target.c_str(), &old) == 0) {
    if (fchown(fd, geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Ownership is kept where the filesystem allows it; the record matters more.
    }
    fchmod(fd, old.st_mode & 07777);
  } else {
    fchmod(fd, creation_mode());
  }

  bool whole = tavrix::write_all(fd, &record, kRecordSize) && synced(fd);
  if (close(fd) != 0) whole = false;
  if (!whole) {
    unlink(temp.c_str());
    return Stored::kIncomplete;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return Stored::kCannotOpen;
  }
  int dir = open(tavrix::directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return Stored::kYes;
}

// For a directory that allows no new file but a settings file that may be
// written: overwrite in place, and put the old bytes back if that fails.
Stored replace_in_place(const SettingsRecord& record, const std::string& target) {
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Stored::kCannotOpen;

  std::vector<char> old(64 * 1024);
  ssize_t old_size = pread(fd, old.data(), old.size(), 0);
  bool whole = pwrite(fd, &record, kRecordSize, 0) == static_cast<ssize_t>(kRecordSize) &&
               ftruncate(fd, kRecordSize) == 0 && synced(fd);
  if (!whole && old_size >= 0) {
    if (pwrite(fd, old.data(), static_cast<size_t>(old_size), 0) == old_size) {
      if (ftruncate(fd, old_size) != 0) {
        // Nothing more can be done for a file that refuses even its old size.
      }
    }
  }
  if (close(fd) != 0) whole = false;
  return whole ? Stored::kYes : Stored::kIncomplete;
}

}  // namespace

void build_crc_table() {
  uint32_t pattern = 0;
  for (int exponent : kGeneratorExponents) pattern |= 1u << (31 - exponent);
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t reg = n;
    for (int step = 0; step < 8; ++step) reg = (reg & 1u) ? (reg >> 1) ^ pattern : reg >> 1;
    crc_table[n] = reg;
  }
}

uint32_t crc32_of(const uint8_t* bytes, size_t size) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) reg = crc_table[(reg ^ bytes[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

uint32_t record_crc(const SettingsRecord& record) {
  return crc32_of(reinterpret_cast<const uint8_t*>(&record), kSealedBytes);
}

void read_tavrix_dat(SettingsRecord& record, const char* path) {
  // O_NONBLOCK: a FIFO at the settings path must not hang the session.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    fprintf(stderr, "[TAVRIX] Config file %s does not exist !\n", path);
    return;
  }
  size_t got = fread(&record, 1, kRecordSize, file);
  if (got < kRecordSize) {
    fprintf(stderr, "In file %s, function %s: error or return less than expected data\n", "txdat",
            "read_tavrix_dat");
  } else {
    printf("[TAVRIX] Loading config file %s OK !\n", path);
  }
  fclose(file);
}

bool write_tavrix_dat(const SettingsRecord& record, const char* path) {
  tavrix::ensure_tavrix_directory();

  const std::string target = follow_links(path);
  struct stat st {};
  const bool present = !target.empty() && stat(target.c_str(), &st) == 0;
  // Only a regular file is replaced, and one that may not be written is
  // reported as such, whatever its directory allows. A file owned by someone
  // else is written in place, since a renamed copy could not keep its owner.
  if (target.empty() || (present && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0))) {
    report_cannot_write(path);
    return false;
  }
  const bool keeps_owner = !present || geteuid() == 0 || st.st_uid == geteuid();
  Stored stored = keeps_owner ? replace_atomically(record, target) : Stored::kNoTemporary;
  if (stored == Stored::kNoTemporary) stored = replace_in_place(record, target);
  switch (stored) {
    case Stored::kYes:
      break;
    case Stored::kIncomplete:
      report_short_write();
      return false;
    case Stored::kCannotOpen:
    case Stored::kNoTemporary:
      report_cannot_write(path);
      return false;
  }

  // The driver reloads on SettingChange, so it appears only once the record is whole.
  tavrix::raise_flag(tavrix::kSettingChange, tavrix::FlagMode::kWorldWritable);
  return true;
}

SettingsRecord factory_default_record() {
  SettingsRecord record;
  memset(&record, 0, sizeof record);
  record.point_mode = 4;
  constexpr uint8_t kBytes[10] = {0, 0, 2, 1, 3, 3, 1, 0, 0, 0};
  memcpy(record.setting_bytes, kBytes, sizeof kBytes);
  constexpr uint16_t kCorners[4][2] = {{0, 0}, {2047, 0}, {2047, 2047}, {0, 2047}};
  for (int i = 0; i < 4; ++i) {
    record.points[i].x = store_le16(kCorners[i][0]);
    record.points[i].y = store_le16(kCorners[i][1]);
  }
  memset(&record.points[4], 0xFF, sizeof(CalPoint) * 21);
  constexpr uint16_t kWords[10] = {880, 100, 1200, 100, 500, 32, 10, 10, 10, 10};
  for (int j = 0; j < 10; ++j) record.setting_words[j] = store_le16(kWords[j]);
  build_crc_table();
  record.crc = store_le32(record_crc(record));
  return record;
}

bool reset_tavrix_dat() {
  const SettingsRecord record = factory_default_record();
  return write_tavrix_dat(record, tavrix::system_path(tavrix::kDefaultSettings).c_str());
}
