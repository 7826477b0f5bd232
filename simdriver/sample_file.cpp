// Atomic replacement of the sample file: temporary file, then rename.
#include "sample_file.h"

#include "tavrix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the sample file by replacement and makes its directory. write_sample formats the line,
// fills a hidden temporary file named with base_of's result, and renames it over the target only
// when mode, write and close all succeeded. Each failure after the temporary file exists removes
// it again before returning.
std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

bool write_sample(const std::string& path, int32_t x, int32_t y, int32_t aux, std::string* why) {
  char text[48];
  const int length = snprintf(text, sizeof text, "%d %d %d\n", x, y, aux);

  // Same directory, so the rename never crosses a file system.
  std::string temp = tavrix::directory_of(path) + "/." + base_of(path) + ".XXXXXX";
  // mkostemp replaces the six X's in temp itself, so from here on temp is the name to rename or
  // unlink.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot create a temporary file beside " + path + ": " + strerror(errno);
    return false;
  }
  const char* failed = nullptr;  // the step that went wrong
  // mkostemp creates the file with mode 0600, which other users' readers could not open.
  if (fchmod(fd, 0644) != 0) failed = "cannot set the mode of ";
  else if (!tavrix::write_all(fd, text, static_cast<size_t>(length))) failed = "cannot write ";
  // Saved at once, because close and unlink may overwrite errno before the message is built.
  int saved = errno;
  if (close(fd) != 0 && failed == nullptr) {
    failed = "cannot write ";
    saved = errno;
  }
  if (failed == nullptr && rename(temp.c_str(), path.c_str()) != 0) {
    saved = errno;
    unlink(temp.c_str());
    *why = "cannot replace " + path + ": " + strerror(saved);
    return false;
  }
  if (failed != nullptr) {
    unlink(temp.c_str());
    *why = failed + temp + ": " + strerror(saved);
    return false;
  }
  return true;
}

bool ensure_sample_directory(const std::string& path, std::string* why) {
  const std::string dir = tavrix::directory_of(path);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *why = dir + " is not a directory";
    return false;
  }
  // EEXIST is no failure: another process may have made the directory since the stat above.
  if (mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST) {
    *why = "cannot create " + dir + ": " + strerror(errno);
    return false;
  }
  return true;
}
