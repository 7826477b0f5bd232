// Fixed driver paths, the test seam that relocates them, the flag writer, the
// run lock, the walk that applies the link rule, and the opener for reading.
#include "tavrix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "kept_texts.h"

namespace tavrix {
namespace {

// The kernel gives up after this many links in one resolution.
constexpr int kMaxLinksFollowed = 40;

std::string& file_root() {
  static std::string root;
  return root;
}

std::string open_failure(int error) {
  return error == ELOOP ? "it is a symbolic link" : strerror(error);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// read_all's loop: `at` < 0 reads at the file position, else from `at` on.
size_t read_until(int fd, void* data, size_t size, off_t at, int* error) {
  char* bytes = static_cast<char*>(data);
  size_t have = 0;
  *error = 0;
  while (have < size) {
    const ssize_t n = at < 0 ? read(fd, bytes + have, size - have)
                             : pread(fd, bytes + have, size - have, at + static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

}  // namespace

size_t read_all(int fd, void* data, size_t size, int* error) { return read_until(fd, data, size, -1, error); }

size_t read_all_at(int fd, void* data, size_t size, off_t at, int* error) {
  return read_until(fd, data, size, at, error);
}

std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t slash = path.find('/', begin);
    if (slash == std::string::npos) {
      parts.push_back(path.substr(begin));
      return parts;
    }
    if (slash > begin) parts.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_path(const char* fixed_path) { return file_root() + fixed_path; }

void set_file_root_for_testing(const std::string& root) { file_root() = root; }

void ensure_tavrix_directory() {
  const std::string dir = system_path(kDirectory);
  if (access(dir.c_str(), F_OK) == 0 || mkdir(dir.c_str(), 0775) != 0) return;
  // mkdir's mode passes through the umask of whoever started Kivo.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  fchmod(fd, 0775);
  close(fd);
}

namespace {

// The components of a path in order, in front of what is left to walk.
void push_components(const std::string& path, std::deque<std::string>& rest) {
  const std::vector<std::string> parts = path_components(path);
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

int open_start(bool absolute) {
  return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

LinkEnd follow_trusted_links(const std::string& path) {
  LinkEnd end;
  auto fail = [&](const std::string& why, int error) {
    end.why = why;
    end.error = error;
    end.refused_link = error == 0;
    return end;
  };
  if (path.empty()) return fail("no path", ENOENT);
  std::deque<std::string> rest;
  push_components(path, rest);
  // The directory reached so far, and its name as the messages give it.
  int dir = open_start(path[0] == '/');
  std::string dir_text = path[0] == '/' ? "/" : "";
  if (dir < 0) return fail(strerror(errno), errno);
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{dir};

  for (int followed = 0; !rest.empty();) {
    const std::string component = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (last && (component.empty() || component == "." || component == "..")) {
      return fail("not a file name", EISDIR);
    }
    if (component.empty() || component == ".") continue;
    const std::string text = joined(dir_text, component);
    const int fd = openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // What the final name is, or is not, is for the open that uses it to say.
      if (last) {
        end.path = text;
        end.name = component;
        break;
      }
      return fail(strerror(errno), errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      return fail(strerror(error), error);
    }
    if (S_ISLNK(st.st_mode)) {
      if (followed == kMaxLinksFollowed) {
        close(fd);
        return fail("too many levels of symbolic links", 0);
      }
      if (st.st_uid != 0 && st.st_uid != geteuid()) {
        close(fd);
        return fail("the symbolic link " + text + " belongs to uid " + std::to_string(st.st_uid) +
                        " and is not followed",
                    0);
      }
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = readlinkat(fd, "", target.data(), target.size());
      const int error = errno;
      close(fd);
      if (n <= 0 || n >= static_cast<ssize_t>(target.size())) {
        return fail(n < 0 ? strerror(error) : "unreadable symbolic link", n < 0 ? error : EINVAL);
      }
      ++followed;
      const std::string next(target.data(), static_cast<size_t>(n));
      // A relative target goes on from the link's own directory, which is `dir`.
      if (next[0] == '/') {
        close(dir);
        dir = open_start(true);
        dir_text = "/";
        if (dir < 0) return fail(strerror(errno), errno);
      }
      push_components(next, rest);
      continue;
    }
    if (last) {
      close(fd);
      end.path = text;
      end.name = component;
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(strerror(ENOTDIR), ENOTDIR);
    }
    close(dir);
    dir = fd;
    dir_text = text;
  }
  end.ok = true;
  end.directory_fd = dir;
  dir = -1;
  return end;
}

bool is_driver_directory(int directory_fd) {
  struct stat end {};
  struct stat driver {};
  if (fstat(directory_fd, &end) != 0) return false;
  // Only root may write /etc, so the links on the way to the driver directory are root's.
  const int fd = open(system_path(kDirectory).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = fstat(fd, &driver) == 0 && same_file(end, driver);
  close(fd);
  return same;
}

FileKind failed_walk_kind(bool refused_link, int error) {
  if (refused_link) return FileKind::kRefusedLink;
  return error == ENOENT ? FileKind::kMissing : FileKind::kUnreadable;
}

RegularFile open_regular_in(int directory_fd, const std::string& name) {
  RegularFile file;
  const int fd = openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    file.why = open_failure(file.error);
    file.kind = file.error == ENOENT  ? FileKind::kMissing
                : file.error == ELOOP ? FileKind::kRefusedLink
                                      : FileKind::kUnreadable;
    return file;
  }
  if (fstat(fd, &file.st) != 0 || !S_ISREG(file.st.st_mode)) {
    close(fd);
    file.error = EINVAL;
    file.why = "not a regular file";
    file.kind = FileKind::kNotRegular;
    return file;
  }
  file.fd = fd;
  file.kind = FileKind::kRegular;
  return file;
}

RegularFile open_regular(const std::string& path) {
  const LinkEnd end = follow_trusted_links(path);
  if (!end.ok) {
    RegularFile file;
    file.error = end.error;
    file.why = end.why;
    file.kind = failed_walk_kind(end.refused_link, end.error);
    return file;
  }
  RegularFile file = open_regular_in(end.directory_fd, end.name);
  close(end.directory_fd);
  return file;
}

RaisedFlag raise_flag(const char* fixed_path, FlagMode mode) {
  RaisedFlag flag;
  flag.path = system_path(fixed_path);
  const std::string& path = flag.path;
  auto fail = [&](const std::string& reason) {
    flag.why = reason;
    return flag;
  };
  // No O_TRUNC here: a flag that is a second name of another file must be
  // found out before anything is cut. O_NONBLOCK: a planted FIFO must not hang.
  constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), kOpenFlags, 0666);
  if (fd < 0) return fail(open_failure(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  if (st.st_nlink > 1) {
    // The other names keep their file; the flag becomes a file of its own.
    close(fd);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(strerror(errno));
    fd = open(path.c_str(), kOpenFlags | O_EXCL, 0666);
    if (fd < 0) return fail(open_failure(errno));
  }
  // The flag exists from here on; its two bytes are a courtesy to readers.
  if (ftruncate(fd, 0) != 0 || !write_all(fd, kept::kFlagContent, sizeof kept::kFlagContent - 1)) {
    flag.over_size_limit = errno == EFBIG;
    flag.why = strerror(errno);
  }
  if (mode == FlagMode::kWorldWritable) fchmod(fd, 0666);
  close(fd);
  flag.raised = true;
  return flag;
}

namespace {

// Read and write for each class that may write the lock's directory.
mode_t lock_mode_for(const struct stat& dir) {
  return S_IRUSR | S_IWUSR | ((dir.st_mode & S_IWGRP) != 0 ? S_IRGRP | S_IWGRP : 0) |
         ((dir.st_mode & S_IWOTH) != 0 ? S_IROTH | S_IWOTH : 0);
}

// A lock's own name inside its directory.
const char* name_in_directory(const char* fixed_path) { return strrchr(fixed_path, '/') + 1; }

struct flock whole_file_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Whether the file at `name` is still the one `st` describes.
bool still_at(int dir, const char* name, const struct stat& st) {
  struct stat now {};
  return fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

// A lock file is used as it is only when it is root's (or this process's),
// has no second name, and opens to no one the directory does not let write
// there now: rights given once are not taken back by a new mode, since a
// descriptor opened under them still holds the file.
bool lock_file_fits(const struct stat& st, const struct stat& dir, mode_t mode) {
  const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
  const bool wider = (st.st_mode & 0777 & ~mode) != 0;
  const bool other_group = (st.st_mode & S_IRWXG) != 0 && st.st_gid != dir.st_gid;
  return owner && st.st_nlink == 1 && !wider && !other_group;
}

// The rights follow the directory's as they are now (the umask must not
// leave less), and the group is the directory's, so everyone who may write
// there can take the lock. A caller outside that group keeps its own group,
// which then gets no rights: its members need not be the directory's writers.
void give_lock_rights(int fd, const struct stat& dir, mode_t mode) {
  const bool group_set = fchown(fd, static_cast<uid_t>(-1), dir.st_gid) == 0;
  fchmod(fd, group_set ? mode : mode & ~static_cast<mode_t>(S_IRWXG));
}

// Someone else's file that a run holds: another user's Kivo, which may write the directory.
bool held_by_another_user(int fd, const struct stat& st) {
  if (st.st_nlink != 1 || st.st_uid == 0 || st.st_uid == geteuid()) return false;
  struct flock lock = whole_file_lock(F_WRLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
}

// Tries this many times when the file is replaced or removed while it is taken.
constexpr int kLockAttempts = 8;

// Takes the lock on `name` in the directory: creates the file when missing,
// replaces one that does not fit, and holds only a file that is still at
// the name once locked.
LockResult take_lock_in(int dir, const struct stat& dir_st, const char* name, int* fd_out, std::string* why) {
  auto say = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
  };
  // No link is followed and no FIFO or device is waited on: others may put
  // anything at this name.
  constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const mode_t mode = lock_mode_for(dir_st);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = openat(dir, name, kOpenFlags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno != EEXIST) {
      say(strerror(errno));
      return LockResult::kNoDirectory;
    }
    // A file this call made is given its rights before it is judged: it is
    // born with the caller's group and the umask's mode.
    const bool created = fd >= 0;
    if (created) give_lock_rights(fd, dir_st, mode);
    if (!created) {
      fd = openat(dir, name, kOpenFlags);
      if (fd < 0 && errno == ENOENT) continue;  // gone between the two opens
      if (fd < 0) {
        say(open_failure(errno));
        return LockResult::kUnavailable;
      }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      say("not a regular file");
      close(fd);
      return LockResult::kUnavailable;
    }
    if (!lock_file_fits(st, dir_st, mode)) {
      if (held_by_another_user(fd, st)) {
        close(fd);
        return LockResult::kBusy;
      }
      // A file of Kivo's own takes its place; whoever holds the old one holds nothing.
      if (still_at(dir, name, st)) unlinkat(dir, name, 0);
      close(fd);
      continue;
    }
    if (!created && st.st_uid == geteuid()) give_lock_rights(fd, dir_st, mode);
    struct flock lock = whole_file_lock(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES) return LockResult::kBusy;
      say(strerror(error));
      return LockResult::kUnavailable;
    }
    // Replaced or removed since it was opened: the lock must be on the file
    // the next run finds at the name.
    if (still_at(dir, name, st)) {
      *fd_out = fd;
      return LockResult::kLocked;
    }
    close(fd);
  }
  say("it was replaced " + std::to_string(kLockAttempts) + " times while it was taken");
  return LockResult::kUnavailable;
}

// A directory only root may write, where no one else can remove a lock or
// hold one; -1 when there is none or Kivo is not root.
int open_root_only_directory(struct stat* st) {
  if (geteuid() != 0) return -1;
  const int dir = open(system_path(directory_of(kRootRunLock).c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  if (fstat(dir, st) != 0 || st->st_uid != 0 || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(dir);
    return -1;
  }
  return dir;
}

bool holds_write_lock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  struct flock lock = whole_file_lock(F_WRLCK);
  const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_OFD_GETLK, &lock) == 0 &&
                    lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace

void release_run_lock(RunLock& lock) {
  for (int* fd : {&lock.fd, &lock.root_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

LockResult lock_calibration(RunLock* lock, std::string* why) {
  *lock = RunLock{};
  // Root's runs first meet at a lock that a writer of the driver directory
  // cannot remove: without it, removing kivo.lock under a run lets a second in.
  struct stat root_dir_st {};
  const int root_dir = open_root_only_directory(&root_dir_st);
  if (root_dir >= 0) {
    std::string ignored;
    const LockResult root =
        take_lock_in(root_dir, root_dir_st, name_in_directory(kRootRunLock), &lock->root_fd, &ignored);
    close(root_dir);
    if (root == LockResult::kBusy) return LockResult::kBusy;
  }
  const int dir = open(system_path(kDirectory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat dir_st {};
  LockResult result = LockResult::kNoDirectory;
  if (dir >= 0 && fstat(dir, &dir_st) == 0) {
    result = take_lock_in(dir, dir_st, name_in_directory(kRunLock), &lock->fd, why);
  } else if (why != nullptr) {
    *why = strerror(errno);
  }
  if (dir >= 0) close(dir);
  if (result != LockResult::kLocked) release_run_lock(*lock);
  return result;
}

LockResult probe_calibration_lock() {
  const bool held = holds_write_lock(system_path(kRunLock)) || holds_write_lock(system_path(kRootRunLock));
  return held ? LockResult::kBusy : LockResult::kLocked;
}

}  // namespace tavrix
