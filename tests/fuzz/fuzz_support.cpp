// Private trees, file helpers and output capture for the fuzz targets.
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {

std::string root_path;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_root() {
  if (!root_path.empty()) nftw(root_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A tmpfs keeps the store's fsync calls from dominating every run.
std::string temp_base() {
  struct stat st {};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

void make_parents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

int scratch_file() {
  std::string pattern = private_root() + "/.capture-XXXXXX";
  int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    perror("fuzz: capture file");
    abort();
  }
  unlink(pattern.c_str());
  return fd;
}

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fd);
  return all;
}

// Sanitizer reports keep the real standard error while descriptor 2 is captured.
int report_fd() {
  static const int fd = [] {
    int copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(copy)));
    return copy;
  }();
  return fd;
}

}  // namespace

const std::string& private_root() {
  if (root_path.empty()) {
    std::string pattern = temp_base() + "/kivo-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      perror("fuzz: mkdtemp");
      abort();
    }
    root_path = pattern;
    atexit(remove_root);
  }
  return root_path;
}

void put_file(const std::string& path, const uint8_t* data, size_t size) {
  make_parents(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    perror(("fuzz: cannot write " + path).c_str());
    abort();
  }
}

std::optional<std::string> get_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return drain(fd);
}

std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void fail(const char* condition, const char* file, int line) {
  dprintf(report_fd(), "fuzz invariant broken at %s:%d: %s\n", file, line, condition);
  remove_root();  // abort runs no exit handlers
  abort();
}

Capture::Capture() {
  report_fd();
  fflush(stdout);
  fflush(stderr);
  saved_out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  saved_err_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  int out = scratch_file(), err = scratch_file();
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
}

Capture::~Capture() { finish(); }

void Capture::finish() {
  if (finished_) return;
  finished_ = true;
  fflush(stdout);
  fflush(stderr);
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3), err = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  out_ = drain(out);
  err_ = drain(err);
}

const std::string& Capture::out() {
  finish();
  return out_;
}

const std::string& Capture::err() {
  finish();
  return err_;
}

}  // namespace fuzz
