// The files through which Kivo meets the tavrix driver and its update tool:
// their fixed paths, the driver directory, the "OK" flag files, the run lock,
// how links on the way to them are followed, and the one opener for reading.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavrix {

// Fixed paths as the driver side knows them.
inline constexpr const char kDirectory[] = "/etc/tavrix";
inline constexpr const char kDefaultSettings[] = "/etc/tavrix/tavrix.dat";
inline constexpr const char kSettingChange[] = "/etc/tavrix/SettingChange";
inline constexpr const char kCalibOk[] = "/etc/tavrix/CalibOK";
inline constexpr const char kCalibStart[] = "/etc/tavrix/CalibStart";
inline constexpr const char kCalibData[] = "/etc/tavrix/CalibData";
inline constexpr const char kUpdateTool[] = "/usr/sbin/tx-update";

// Kivo's own run lock beside the driver's files; the driver never looks at it.
inline constexpr const char kRunLock[] = "/etc/tavrix/kivo.lock";
// Root's runs also lock this one, which no one but root can remove.
inline constexpr const char kRootRunLock[] = "/run/kivo.lock";

// The path the program really uses for one of the fixed paths above. It is the
// path itself unless a test moved the whole tree under a directory of its own.
std::string system_path(const char* fixed_path);

// Test seam: every fixed path is taken below `root` from now on ("" restores
// the real paths). Only test code calls this; the shipped program never does.
void set_file_root_for_testing(const std::string& root);

// Writes every byte, going on after partial writes and interruptions.
bool write_all(int fd, const void* data, size_t size);

// Reads until `size` bytes have arrived or the file ends, going on after
// partial reads and interruptions; a read error stops it and goes into
// `error` (0 for none). Returns how many bytes arrived.
size_t read_all(int fd, void* data, size_t size, int* error);
// The same from offset `at` of the file (pread), its position left as it was.
size_t read_all_at(int fd, void* data, size_t size, off_t at, int* error);

// The components of a path in order. Empty ones are dropped, but the last:
// a trailing slash names no file ("a/b/" gives "a", "b" and "").
std::vector<std::string> path_components(const std::string& path);

// The directory part of a path: "." for a bare name, "/" for a name at the root.
std::string directory_of(const std::string& path);

// Creates the driver directory with mode 0775, whatever the umask, when it is
// missing. The result is not checked: whatever needs the directory reports its
// own failure.
void ensure_tavrix_directory();

// Where a path leads once its symbolic links are followed. Others may write
// the driver directory, so a link is followed only when root or this process
// owns it, as the kernel's protected-symlinks rule would, and at most 40 of
// them, as the kernel's resolution does. The path is walked one component at
// a time: each directory is opened from the one before it and each link is
// judged and read through the descriptor of the very link that was opened, so
// a name swapped between a check and a use finds nothing to exploit. The walk
// ends in the directory that holds the final name, held open; the final name
// is not a link when the walk ends there, and is opened later without
// following links, so a link put there afterwards is refused.
struct LinkEnd {
  bool ok = false;
  int directory_fd = -1;      // O_PATH descriptor of that directory, when ok; the caller closes it
  std::string name;           // the final name in it, when ok (it need not exist)
  std::string path;           // the final path as text, for messages
  std::string why;            // what stopped the walk, when not ok
  int error = 0;              // the errno behind `why`; 0 for a link that is not followed
  bool refused_link = false;  // stopped at a link that is not followed
};
LinkEnd follow_trusted_links(const std::string& path);

// Whether the directory open at `directory_fd` is the driver directory
// itself, by device and inode, and not a name that leads elsewhere.
bool is_driver_directory(int directory_fd);

// What a file in the shared directory turned out to be.
enum class FileKind {
  kRegular,      // opened
  kMissing,      // the name, or a directory on the way, does not exist
  kRefusedLink,  // behind a link that is not followed
  kNotRegular,   // a FIFO, device, socket or directory
  kSecondName,   // a regular file with another name too, for readers that refuse those
  kUnreadable    // any other failure; `why` says which
};

// What a file is taken to be when the walk to it stopped: behind a refused
// link, missing, or unreadable for the reason the walk gave.
FileKind failed_walk_kind(bool refused_link, int error);

// A file opened for reading, or why not. The descriptor is the caller's.
struct RegularFile {
  int fd = -1;
  FileKind kind = FileKind::kUnreadable;
  struct stat st {};  // of the opened file
  std::string why;    // when not opened
  int error = 0;      // the errno behind `why`; EINVAL for a file that is not regular
  bool opened() const { return fd >= 0; }
};

// Opens `name` in the directory for reading: no link followed at the name,
// O_NONBLOCK so that a FIFO cannot hold the reader in open, and only a
// regular file is kept (a device would hand out bytes without end).
RegularFile open_regular_in(int directory_fd, const std::string& name);
// The same for a path, its links followed under the rule above.
RegularFile open_regular(const std::string& path);

enum class FlagMode {
  kAsCreated,     // keeps the creation mode (CalibStart)
  kWorldWritable  // set to 0666 after writing, so the driver side can clear it
};

// What raising a flag came to. The store prints nothing about it: the
// program that raised the flag tells one that stayed down with its own tag.
struct RaisedFlag {
  bool raised = false;
  bool over_size_limit = false;  // "OK" did not fit under the process's file-size limit
  std::string path;              // the path used, as a message names it
  std::string why;               // what kept the flag down, when not raised, or what cut "OK" short
};

// Raises a flag file: creates or empties it, then writes "OK". A symbolic link
// or a non-regular file at the path is refused rather than followed, a flag
// that shares its inode with another name is replaced by a file of its own,
// and the mode is set through the open descriptor. The driver looks only at
// whether a flag exists, so a flag that was opened counts as raised even when
// "OK" did not fit on a full disk (`over_size_limit` tells a file-size limit). Not raised, with the reason, when the
// flag could not be opened.
RaisedFlag raise_flag(const char* fixed_path, FlagMode mode);

// One calibration at a time: an open-file-description write lock on the run
// lock file, opened for writing. Only those who may write the driver
// directory can open that file at all: it is created with read and write
// for each class that may write the directory (and no one else) and with the
// directory's group, so a user who cannot write there can neither take the
// lock nor hold a read lock that blocks it. A file there that is not root's
// (or the caller's), that has a second name, or that is open to more than the
// directory now lets write is replaced by a new one rather than re-moded (a
// descriptor opened under the old rights would still hold it); one of
// another user's that a run holds is that user's Kivo, and busy. The lock
// counts only on the file that is still at the name once it is taken.
// For root the lock begins with the same kind of lock on kRootRunLock, in a
// directory that only root may write, so that removing kivo.lock under a run
// lets no second run in. kNoDirectory: the driver directory is missing or the
// file cannot be created there (`why` says why), so no calibration may begin;
// kUnavailable: the file is there but cannot be opened or is not a regular
// file (`why` says which).
enum class LockResult { kLocked, kBusy, kNoDirectory, kUnavailable };

// The lock as held; it goes when its descriptors are closed (close-on-exec).
struct RunLock {
  int fd = -1;       // on kRunLock
  int root_fd = -1;  // on kRootRunLock, for root where that directory is root's alone
};
LockResult lock_calibration(RunLock* lock, std::string* why = nullptr);
void release_run_lock(RunLock& lock);

// Whether a calibration holds the lock now (either file), without taking it
// and without creating a lock file: kBusy, or kLocked when no one holds it.
LockResult probe_calibration_lock();

}  // namespace tavrix
