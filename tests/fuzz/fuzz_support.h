// What every fuzz target shares: a private file tree per process that stands in
// for the real paths, file helpers, invariant checks and output capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// A fresh directory for this process, made on first use and removed at exit.
const std::string& private_root();

// Creates the directories that lead to `path`, then the file with exactly these bytes.
void put_file(const std::string& path, const uint8_t* data, size_t size);
std::optional<std::string> get_file(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_directory(const std::string& path);

// Prints what failed and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* condition, const char* file, int line);

// Catches what the code under test prints on descriptors 1 and 2. Sanitizer
// reports go to a copy of the real standard error, so none is swallowed.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Ends the capture (once) and returns what was printed.
  const std::string& out();
  const std::string& err();

 private:
  void finish();
  int saved_out_, saved_err_;
  bool finished_ = false;
  std::string out_, err_;
};

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                       \
  do {                                                              \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
