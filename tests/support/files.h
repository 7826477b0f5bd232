// Files for every kind of test (unit, end-to-end, fuzz): a fresh temporary
// directory, fixtures written with the mode asked for, and reads back.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A directory of its own under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates the file, or cuts an existing one, writes exactly these bytes and
// sets its permission bits to `mode` whatever the umask. Returns whether all
// of it happened; a fixture that was not written must stop the test.
[[nodiscard]] bool write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::optional<std::string> read_file(const std::string& path);
// Permission bits of a file (not followed when a link), or -1 when it does not exist.
int file_mode(const std::string& path);
bool exists(const std::string& path);
// Creates the directory and those that lead to it; the last gets exactly
// `mode`. Returns whether it is there with that mode.
bool make_dirs(const std::string& path, mode_t mode = 0755);
void remove_tree(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_directory(const std::string& path);
// An open-file write lock on `path` (created 0600 when missing), held until
// the descriptor it returns is closed, as whoever opened the file holds it;
// -1 when it cannot be taken.
int hold_write_lock(const std::string& path);
