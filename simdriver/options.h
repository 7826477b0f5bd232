// The simulator's command line: what it means, and its usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapping.h"

struct SimOptions {
  PanelMapping mapping;
  bool whole_root = true;  // no --screen: the area follows the root window's size
  double noise = 0;        // pixels
  NoiseShape noise_shape = NoiseShape::kUniform;
  std::optional<uint32_t> seed;
  int32_t aux = 0;
  std::string output;
  std::string display;  // empty: $DISPLAY
  bool verbose = false;
  bool raw_only = false;  // no grab: the sample races the release
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// Reads the arguments after the program name. On kError, `error` says what
// was wrong in one line without the program's tag.
ParseOutcome parse_options(const std::vector<std::string>& args, SimOptions* options,
                           std::string* error);

// The usage lines, and what --help prints below them.
extern const char simdriver_synopsis[];
extern const char simdriver_help[];
