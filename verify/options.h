// kivo-verify's command line, read after the toolkit has taken its own options.
#pragma once

#include <string>

struct VerifyOptions {
  int points = 5;
  int threshold = 10;  // pixels
  int timeout = 30;    // seconds without a touch
  bool json = false;
};

inline constexpr char kVerifyUsage[] =
    "usage: kivo-verify [--points 5|9] [--threshold PIXELS] [--timeout SECONDS] [--json]\n"
    "       kivo-verify --help | --version\n";

enum class Parsed { kRun, kHelp, kVersion, kUsageError };

// Reads the options after argv[0] through the shared reader: each as
// "--name VALUE" or "--name=VALUE", whole decimal numbers only. On
// kUsageError, `error` holds one line that names the argument and what it
// must be, without the program's tag, which main puts in front.
Parsed parse_verify_options(int argc, const char* const* argv, VerifyOptions* options,
                            std::string* error);
