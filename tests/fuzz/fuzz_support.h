// What every fuzz target shares beyond the test support library: a private
// file tree per process that stands in for the real paths, and invariant checks.
#pragma once

#include <string>

#include "capture.h"
#include "files.h"

namespace fuzz {

// A fresh directory for this process, made on first use and removed at exit.
const std::string& private_root();

// Prints what failed and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* condition, const char* file, int line);

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                       \
  do {                                                              \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
