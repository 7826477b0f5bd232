// Command line of kivo-verify: strict numbers within their ranges, one error
// line that names what was wrong.
#include "options.h"

#include <algorithm>
#include <vector>

#include "idle_limit.h"
#include "option_reader.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Resets the options to their defaults first, so an option that is not given keeps its default and
// nothing survives from an earlier call. The error is written only when kUsageError is returned;
// options taken before the bad one may already be stored by then.
Parsed parse_verify_options(int argc, const char* const* argv, VerifyOptions* options,
                            std::string* error) {
  *options = VerifyOptions{};
  // These values stand for the entries of the grammar below by position, kPoints being 0 for
  // "points". Both lists must keep the same order, or a value would be stored in another option's
  // field.
  enum { kPoints, kThreshold, kTimeout, kJson };
  const auto take = [&](size_t option, const std::string& value) -> std::string {
    switch (option) {
      case kPoints:
        // Compared as text, so "05" or "+5" is refused too, and the next line has only two values
        // to tell apart.
        if (value != "5" && value != "9") return "--points takes 5 or 9, not " + quoted(value);
        options->points = value == "5" ? 5 : 9;
        break;
      case kThreshold:
        if (!whole_number(value, 0, 10000, &options->threshold))
          return "--threshold takes whole pixels from 0 to 10000, not " + quoted(value);
        break;
      case kTimeout:
        if (!idle_seconds(value, &options->timeout))
          return "--timeout takes whole seconds from 1 to 86400, not " + quoted(value);
        break;
      case kJson:
        options->json = true;
        break;
    }
    return "";
  };
  const cli::Grammar grammar = {{{"points", 0, cli::Takes::kValue},
                                 {"threshold", 0, cli::Takes::kValue},
                                 {"timeout", 0, cli::Takes::kValue},
                                 {"json", 0, cli::Takes::kNothing}},
                                true};
  // Skips the program name, yet with an argc of 0 it starts at argv itself and gives an empty list
  // instead of a range that runs backwards.
  const cli::Reading reading =
      cli::read_options(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), grammar, take);
  switch (reading.outcome) {
    case cli::Outcome::kHelp:
      return Parsed::kHelp;
    case cli::Outcome::kVersion:
      return Parsed::kVersion;
    case cli::Outcome::kUsageError:
      *error = reading.problem;
      return Parsed::kUsageError;
    case cli::Outcome::kRun:
      break;
  }
  // Reached only on kRun, so help, version or a problem the reader reports comes before a stray
  // operand. Just the first operand is named.
  if (!reading.operands.empty()) {
    *error = "unexpected argument '" + reading.operands[0] + "'";
    return Parsed::kUsageError;
  }
  return Parsed::kRun;
}
