// Temporary directories and fixture files for the unit suites.
#include "temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// Creates a temporary directory whose destructor opens up its subdirectories and then deletes
// children before parents, and handles fixtures through C++ streams. Failures surface in different
// ways: the constructor and write_file throw, read_file returns nullopt, file_mode returns -1, and
// make_dirs reports nothing.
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
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  // An empty file sets failbit on the string stream, but str() still gives "", which stays
  // distinct from nullopt.
  all << in.rdbuf();
  return all.str();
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

void make_dirs(const std::string& path, mode_t mode) {
  // Each pass makes a longer prefix: "/a/b" gives "/a", then npos makes substr take the whole
  // path. The result of mkdir is ignored, so existing levels do not stop the loop.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), mode);
    if (slash == std::string::npos) break;
  }
}
