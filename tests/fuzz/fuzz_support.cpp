// The private tree and the invariant checks of the fuzz targets.
#include "fuzz_support.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

void fail(const char* condition, const char* file, int line) {
  dprintf(uncaptured_stderr(), "fuzz invariant broken at %s:%d: %s\n", file, line, condition);
  remove_root();  // abort runs no exit handlers
  abort();
}

}  // namespace fuzz
