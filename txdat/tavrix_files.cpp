// Fixed driver paths, the test seam that relocates them, and the flag writer.
#include "tavrix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrix {
namespace {

std::string& file_root() {
  static std::string root;
  return root;
}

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

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_path(const char* fixed_path) { return file_root() + fixed_path; }

void set_file_root_for_testing(const std::string& root) { file_root() = root; }

void ensure_tavrix_directory() {
  const std::string dir = system_path(kDirectory);
  if (access(dir.c_str(), F_OK) != 0) mkdir(dir.c_str(), 0775);
}

bool raise_flag(const char* fixed_path, FlagMode mode) {
  const std::string path = system_path(fixed_path);
  // O_NONBLOCK: a FIFO planted at the path must not hang the session.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool ok = regular && write_all(fd, "OK", 2);
  if (ok && mode == FlagMode::kWorldWritable) fchmod(fd, 0666);
  if (close(fd) != 0) ok = false;
  // A flag that does not hold "OK" is not raised: an empty one would mislead the driver.
  if (regular && !ok) unlink(path.c_str());
  return ok;
}

}  // namespace tavrix
