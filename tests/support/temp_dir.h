// A fresh temporary directory per test, removed with everything in it, and
// small helpers to write and read fixtures.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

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

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
// Permission bits of a file, or -1 when it does not exist.
int file_mode(const std::string& path);
bool exists(const std::string& path);
void make_dirs(const std::string& path, mode_t mode = 0755);
