// The settings record store: CRC-32 seal, and reading, writing and factory
// reset of the driver's settings file.
#include "txdat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kept_texts.h"
#include "tavrix_files.h"

namespace {

// Exponents of the CRC-32 generator polynomial below x^32.
constexpr int kGeneratorExponents[] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};

// The remainder of every byte value, built on first use.
const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> remainders{};
    uint32_t pattern = 0;
    for (int exponent : kGeneratorExponents) pattern |= 1u << (31 - exponent);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t reg = n;
      for (int step = 0; step < 8; ++step) reg = (reg & 1u) ? (reg >> 1) ^ pattern : reg >> 1;
      remainders[n] = reg;
    }
    return remainders;
  }();
  return table;
}

void report_cannot_write(const char* path) { fprintf(stderr, kept::kCannotWrite, path); }

// Plain text, no formatting.
void report_short_write() { fwrite(kept::kShortWrite, 1, sizeof kept::kShortWrite - 1, stderr); }

// A filesystem that cannot sync a file at all (EINVAL) still holds what was written.
bool synced(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

// A new settings file is readable by the driver side whatever umask
// whoever started Kivo had (pkexec keeps 077).
constexpr mode_t kNewSettingsMode = 0644;

std::string temporary_name() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[kTemporarySuffix] = {};
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    static unsigned counter = 0;
    for (size_t i = 0; i < sizeof noise; ++i) noise[i] = static_cast<unsigned char>(getpid() + ++counter * 7 + i);
  }
  std::string name = kTemporaryPrefix;
  for (unsigned char n : noise) name += kAlphabet[n % (sizeof kAlphabet - 1)];
  return name;
}

// Only this program's own leftovers go: regular files of this user under the
// temporary pattern, with no other name, or whose only other name is the
// previous copy (the second name a store gives it while it switches copies).
void clear_stale_temporaries(int directory_fd, const std::string& previous_name) {
  const int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  struct stat previous {};
  const bool has_previous = fstatat(fd, previous_name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    const bool second_name_of_previous =
        has_previous && st.st_nlink == 2 && st.st_dev == previous.st_dev && st.st_ino == previous.st_ino;
    if (st.st_nlink == 1 || second_name_of_previous) unlinkat(fd, name.c_str(), 0);
  }
  closedir(dir);
}

// Gives a nameless file a temporary name in the directory. Returns it, or ""
// when the file could not be linked.
std::string link_temporary(int fd, int directory_fd) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name();
    if (linkat(fd, "", directory_fd, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (errno == EEXIST) continue;
    // Without the capability that AT_EMPTY_PATH needs, /proc names the file too.
    if (linkat(AT_FDCWD, proc_path.c_str(), directory_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

// For filesystems without nameless files: a fresh name, never an existing file.
int create_named_temporary(int directory_fd, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporary_name();
    const int fd = openat(directory_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// kMountPoint: no rename can serve, so the record is stored in place.
enum class Stored { kYes, kCannotOpen, kIncomplete, kMountPoint };

// Errors that say the directory takes no new file at all, rather than that
// this one failed: only then may the record be written in place.
bool takes_no_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A new file in the directory, written whole and synced, under a temporary
// name; or why there is none (and nothing is left behind).
struct Temporary {
  std::string name;  // set once the file is whole and named
  Stored failure = Stored::kCannotOpen;
  int error = 0;
  bool no_new_file = false;  // the directory refused both kinds of new file
  bool written() const { return !name.empty(); }
};

// Writes the bytes to a file that has no name until it is whole, so a run
// killed half-way leaves nothing behind. When the kernel or the filesystem
// refuses a nameless file (for any reason: a full disk refuses one as well
// as an old kernel does), a named O_EXCL file is tried instead.
Temporary write_temporary(const void* bytes, size_t size, int dir, const struct stat* old) {
  Temporary temp;
  std::string name;
  int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool nameless = fd >= 0;
  if (fd < 0) {
    const int nameless_error = errno;
    fd = create_named_temporary(dir, &name);
    if (fd < 0) {
      temp.error = errno;
      temp.no_new_file =
          takes_no_new_file(temp.error) && (takes_no_new_file(nameless_error) || nameless_error == EOPNOTSUPP ||
                                            nameless_error == EISDIR || nameless_error == EINVAL);
      return temp;
    }
  }

  if (old != nullptr) {
    if (fchown(fd, geteuid() == 0 ? old->st_uid : static_cast<uid_t>(-1), old->st_gid) != 0) {
      // Ownership is kept where the filesystem allows it; the record matters more.
    }
    fchmod(fd, old->st_mode & 07777);
  } else {
    fchmod(fd, kNewSettingsMode);
  }

  bool whole = tavrix::write_all(fd, bytes, size) && synced(fd);
  int error = whole ? 0 : errno;
  temp.failure = Stored::kIncomplete;
  if (whole && nameless) {
    name = link_temporary(fd, dir);
    if (name.empty()) {
      whole = false;
      error = errno;
      temp.failure = Stored::kCannotOpen;
    }
  }
  if (close(fd) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (!whole) {
    if (!name.empty()) unlinkat(dir, name.c_str(), 0);
    temp.error = error;
    return temp;
  }
  temp.name = name;
  return temp;
}

// Renames a whole temporary over the name, or removes it again.
Stored rename_into_place(const Temporary& temp, int dir, const std::string& target) {
  if (renameat(dir, temp.name.c_str(), dir, target.c_str()) == 0) return Stored::kYes;
  const int error = errno;
  // A settings file bind-mounted over the name (a kiosk's persistent copy)
  // cannot be renamed over, but it can be written.
  unlinkat(dir, temp.name.c_str(), 0);
  return error == EBUSY || error == EXDEV ? Stored::kMountPoint : Stored::kCannotOpen;
}

// The renames are on the disk only once the directory is: 0, or the errno
// of a sync that failed. The walk's descriptor is O_PATH, which cannot be
// synced itself; a filesystem that cannot sync at all (EINVAL) holds them.
int sync_directory(int dir) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = synced(fd) ? 0 : errno;
  close(fd);
  return error;
}

// Whether the file statx described is the mount point itself of a file
// bind-mounted into the directory.
bool is_mount_root(const struct statx& file, int directory_fd) {
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // A kernel that cannot tell a mount root: a file from another file system is one.
  struct stat directory {};
  return fstat(directory_fd, &directory) == 0 && makedev(file.stx_dev_major, file.stx_dev_minor) != directory.st_dev;
}

// Whether the file open at `fd` may be overwritten where it is: a regular
// file with this one name, or the mount point itself of a file bind-mounted
// there. Anything the bytes would also reach under another name (a hard link
// to some other file) is refused: only a rename keeps that one apart.
bool writable_in_place(int fd, int directory_fd) {
  struct statx file {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_NLINK, &file) != 0 || !S_ISREG(file.stx_mode)) return false;
  return file.stx_nlink == 1 || is_mount_root(file, directory_fd);
}

// For a directory that allows no new file, a settings file of another user
// or one that is a mount point: overwrite in place, and put the old bytes back
// if that fails.
Stored replace_in_place(const void* bytes, size_t size, const SettingsFile& file) {
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(file.directory_fd, file.name.c_str(), O_RDWR | kFlags, kNewSettingsMode);
  if (fd < 0) fd = openat(file.directory_fd, file.name.c_str(), O_WRONLY | kFlags, kNewSettingsMode);
  if (fd < 0) return Stored::kCannotOpen;
  if (!writable_in_place(fd, file.directory_fd)) {
    close(fd);
    return Stored::kCannotOpen;
  }

  std::vector<char> old(64 * 1024);
  ssize_t old_size = pread(fd, old.data(), old.size(), 0);
  bool whole = pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size) &&
               ftruncate(fd, static_cast<off_t>(size)) == 0 && synced(fd);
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

uint32_t crc32_of(const uint8_t* bytes, size_t size) {
  const std::array<uint32_t, 256>& table = crc_table();
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) reg = table[(reg ^ bytes[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

uint32_t record_crc(const SettingsRecord& record) {
  return crc32_of(reinterpret_cast<const uint8_t*>(&record), kSealedBytes);
}

void seal(SettingsRecord& record) { record.crc = store_le32(record_crc(record)); }

bool seal_matches(const SettingsRecord& record) { return load_le32(record.crc) == record_crc(record); }

SettingsFile::SettingsFile(const char* settings_path) : path(settings_path != nullptr ? settings_path : "") {
  if (path.empty()) {
    why = "no path";
    return;
  }
  open_directory();
}

void SettingsFile::open_directory() const {
  // Only a directory that was missing is looked for again; a refusal stands.
  if (directory_fd >= 0 || (walked && error != ENOENT)) return;
  walked = true;
  const tavrix::LinkEnd end = tavrix::follow_trusted_links(path);
  why = end.why;
  error = end.error;
  refused_link = end.refused_link;
  if (!end.ok) return;
  directory_fd = end.directory_fd;
  name = end.name;
}

SettingsFile::~SettingsFile() {
  if (directory_fd >= 0) close(directory_fd);
}

SettingsRead load_settings(const SettingsFile& file, SettingsRecord& record) {
  SettingsRead read;
  if (!file.usable()) {
    read.why = file.why;
    read.error = file.error;
    read.kind = tavrix::failed_walk_kind(file.refused_link, file.error);
    return read;
  }
  const tavrix::RegularFile opened = tavrix::open_regular_in(file.directory_fd, file.name);
  read.kind = opened.kind;
  if (!opened.opened()) {
    read.why = opened.why;
    read.error = opened.error;
    return read;
  }
  read.file_size = static_cast<size_t>(opened.st.st_size);
  int error = 0;
  read.size = tavrix::read_all(opened.fd, &record, kRecordSize, &error);
  if (error != 0) {
    read.error = error;
    read.why = "read error";
    close(opened.fd);
    return read;
  }
  close(opened.fd);
  read.load = read.size == kRecordSize ? Load::kWhole : Load::kShort;
  return read;
}

namespace {

struct KeptBytes {
  char bytes[kRecordSize];
  size_t size = 0;
};

// The bytes that a file in the directory holds, up to one record, read
// through a descriptor that follows no link; `previous` also refuses a
// regular file with another name, so no hard link can bring in another
// file's bytes. Returns false with the reason.
bool read_kept_bytes(int dir, const std::string& name, bool previous, KeptBytes* kept, struct stat* st,
                     std::string* why) {
  const tavrix::RegularFile opened = tavrix::open_regular_in(dir, name);
  if (!opened.opened()) {
    *why = opened.why;
    return false;
  }
  *st = opened.st;
  if (previous && opened.st.st_nlink > 1) {
    close(opened.fd);
    *why = "it has another name too";
    return false;
  }
  int error = 0;
  kept->size = tavrix::read_all(opened.fd, kept->bytes, kRecordSize, &error);
  if (error != 0) *why = strerror(error);
  close(opened.fd);
  return why->empty();
}

// The record .previous held, kept under a temporary name while the new
// record is stored, so that a store that fails can put it back.
struct PreviousSwitch {
  bool switched = false;
  std::string kept_name;  // "" when there was no previous copy before
};

std::string text_of(int error) { return error != 0 ? strerror(error) : "it could not be written whole"; }

// The record the settings file holds now goes, whole or not at all, to the
// name beside it, with the file's owner and mode. The one it replaces keeps
// a second name until settle_previous says whether the store went through.
KeptPrevious switch_previous(const SettingsFile& file, PreviousSwitch* sw) {
  KeptPrevious previous;
  previous.path = previous_path(file.path);
  const int dir = file.directory_fd;
  const std::string name = file.name + kPreviousSuffix;
  KeptBytes old;
  struct stat st {};
  if (!read_kept_bytes(dir, file.name, false, &old, &st, &previous.why)) return previous;
  const Temporary copy = write_temporary(old.bytes, old.size, dir, &st);
  if (!copy.written()) {
    previous.why = copy.no_new_file ? "the directory takes no new file" : text_of(copy.error);
    return previous;
  }
  // Without a second name for the copy it replaces, a failed store could not
  // put that one back: then none is kept rather than one lost.
  std::string kept = temporary_name();
  if (linkat(dir, name.c_str(), dir, kept.c_str(), 0) != 0) {
    const int error = errno;
    if (error != ENOENT) {
      unlinkat(dir, copy.name.c_str(), 0);
      previous.why = strerror(error);
      return previous;
    }
    kept.clear();
  }
  if (renameat(dir, copy.name.c_str(), dir, name.c_str()) != 0) {
    previous.why = strerror(errno);
    unlinkat(dir, copy.name.c_str(), 0);
    if (!kept.empty()) unlinkat(dir, kept.c_str(), 0);
    return previous;
  }
  sw->switched = true;
  sw->kept_name = kept;
  previous.kept = true;
  return previous;
}

// A store that went through lets the replaced copy go; one that failed puts
// it back (or removes the new copy, when there was none before).
void settle_previous(const SettingsFile& file, const PreviousSwitch& sw, bool stored, KeptPrevious* previous) {
  if (!sw.switched) return;
  const int dir = file.directory_fd;
  if (stored) {
    if (!sw.kept_name.empty()) unlinkat(dir, sw.kept_name.c_str(), 0);
    return;
  }
  const std::string name = file.name + kPreviousSuffix;
  if (sw.kept_name.empty()) {
    unlinkat(dir, name.c_str(), 0);
  } else {
    renameat(dir, sw.kept_name.c_str(), dir, name.c_str());
  }
  previous->kept = false;
}

void report_failure(Stored failure, const std::string& path) {
  if (failure == Stored::kIncomplete) {
    report_short_write();
  } else {
    report_cannot_write(path.c_str());
  }
}

// Replaces the settings file with these bytes (written whole, or not at all),
// keeps what it held before beside it, and then raises SettingChange. The new
// record is written and synced first, then the old one becomes the previous
// copy, then the new one takes its place: a store that fails changes neither.
SettingsWrite store_settings(const void* bytes, size_t size, const SettingsFile& file) {
  SettingsWrite written;
  tavrix::ensure_tavrix_directory();
  file.open_directory();
  if (!file.usable()) {
    report_cannot_write(file.path.c_str());
    return written;
  }
  clear_stale_temporaries(file.directory_fd, file.name + kPreviousSuffix);

  const int dir = file.directory_fd;
  const char* name = file.name.c_str();
  struct stat st {};
  const bool present = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Only a regular file is replaced (a link put at the name since it was
  // resolved is not), and one that may not be written is reported as such,
  // whatever its directory allows. A file owned by someone else is written in
  // place, since a renamed copy could not keep its owner.
  if (present && (!S_ISREG(st.st_mode) || faccessat(dir, name, W_OK, 0) != 0)) {
    report_cannot_write(file.path.c_str());
    return written;
  }
  written.previous.none = !present;
  written.previous.path = previous_path(file.path);
  const bool keeps_owner = !present || geteuid() == 0 || st.st_uid == geteuid();
  // A file bind-mounted over the name (a kiosk's persistent copy) can be
  // written but never renamed over: it gets no temporary, which a full driver
  // directory would refuse anyway. Where the kernel cannot tell, the rename's
  // EBUSY or EXDEV still does.
  struct statx target {};
  const bool mount_point =
      present && statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &target) == 0 && is_mount_root(target, dir);
  Temporary record;
  if (keeps_owner && !mount_point) record = write_temporary(bytes, size, dir, present ? &st : nullptr);
  // Written in place only where no rename can serve: a mount point, a
  // directory that takes no new file, or another user's file. A temporary
  // that failed otherwise (a full disk, an I/O error) stores nothing.
  const bool in_place = !keeps_owner || mount_point || record.no_new_file;
  if (!in_place && !record.written()) {
    report_failure(record.failure, file.path);
    return written;
  }

  PreviousSwitch sw;
  if (present) written.previous = switch_previous(file, &sw);
  Stored stored = Stored::kMountPoint;
  if (!in_place) stored = rename_into_place(record, dir, file.name);
  if (stored == Stored::kMountPoint) stored = replace_in_place(bytes, size, file);
  settle_previous(file, sw, stored == Stored::kYes, &written.previous);
  if (stored != Stored::kYes) {
    report_failure(stored, file.path);
    return written;
  }
  if (!in_place || sw.switched) {
    const int sync_error = sync_directory(dir);
    if (sync_error != 0) {
      written.sync_failure = "syncing " + tavrix::directory_of(file.path) + " failed: " + strerror(sync_error);
    }
  }

  // The driver reloads on SettingChange, so it appears only once the record is whole.
  written.stored = true;
  written.setting_change = tavrix::raise_flag(tavrix::kSettingChange, tavrix::FlagMode::kWorldWritable);
  return written;
}

}  // namespace

std::string previous_path(const std::string& settings_path) { return settings_path + kPreviousSuffix; }

bool is_temporary_name(const std::string& name) {
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  return name.size() == prefix + kTemporarySuffix && name.compare(0, prefix, kTemporaryPrefix) == 0;
}

SettingsWrite write_tavrix_dat(const SettingsRecord& record, const SettingsFile& file) {
  return store_settings(&record, kRecordSize, file);
}

SettingsUndo undo_tavrix_dat(const SettingsFile& file) {
  SettingsUndo undo;
  undo.previous_path = previous_path(file.path);
  if (!file.usable()) {
    undo.why = file.why;
    return undo;
  }
  // A killed store's second name of the previous copy would make it look shared.
  clear_stale_temporaries(file.directory_fd, file.name + kPreviousSuffix);
  KeptBytes previous;
  struct stat st {};
  if (!read_kept_bytes(file.directory_fd, file.name + kPreviousSuffix, true, &previous, &st, &undo.why)) {
    return undo;
  }
  // Only a copy this store could have made: root's, this user's, or the owner's of the settings file.
  struct stat current {};
  const bool owner_ok = st.st_uid == 0 || st.st_uid == geteuid() ||
                        (fstatat(file.directory_fd, file.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
                         st.st_uid == current.st_uid);
  if (!owner_ok) {
    undo.why = "it belongs to uid " + std::to_string(st.st_uid);
    return undo;
  }
  undo.found = true;
  undo.size = previous.size;
  undo.write = store_settings(previous.bytes, previous.size, file);
  return undo;
}

SettingsWrite write_tavrix_dat(const SettingsRecord& record, const char* path) {
  const SettingsFile file(path);
  return write_tavrix_dat(record, file);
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
  seal(record);
  return record;
}

SettingsWrite reset_tavrix_dat() {
  const SettingsRecord record = factory_default_record();
  return write_tavrix_dat(record, tavrix::system_path(tavrix::kDefaultSettings).c_str());
}
