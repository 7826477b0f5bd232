// Temporary directories and fixture files for every kind of test.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {
// Makes, fills, reads, lists and locks files for tests with POSIX calls and std::filesystem. A
// TempDir creates its directory when constructed, or throws, and its destructor walks the tree
// twice: once to open directories up, once to delete through remove_entry. The free functions
// report failure in what they return, except remove_tree, which drops it, and list_directory,
// which then gives an empty list.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);  // a test may have made a directory unwritable
  return remove(path);
}
}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/kivo-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Unwritable directories are opened up first so their entries can go.
  nftw(path_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D) chmod(p, st->st_mode | 0700);
    return 0;
  }, 16, FTW_PHYS);
  // FTW_DEPTH visits a directory after its contents, so it is empty by the time remove() reaches
  // it; FTW_PHYS keeps the walk from following links out of the tree.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A short write goes on from `done` and EINTR repeats the call; 0 or another error ends the
    // loop.
    ok = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<size_t>(n);
  }
  // open() gives the mode only to a new file and through the umask, so fchmod sets it exactly.
  ok = fchmod(fd, mode) == 0 && ok;
  return close(fd) == 0 && ok;
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) return std::nullopt;
  return all;
}

int file_mode(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool make_dirs(const std::string& path, mode_t mode) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error && chmod(path.c_str(), mode) == 0;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int hold_write_lock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Zeroed, l_start and l_len cover the whole file, and l_pid is 0 as open-file locks require.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}
