// Command line of kivo-verify: strict numbers within their ranges, one error
// line that names what was wrong.
#include "options.h"

#include <cstring>

#include "idle_limit.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

Parsed parse_verify_options(int argc, const char* const* argv, VerifyOptions* options,
                            std::string* error) {
  *options = VerifyOptions{};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") return Parsed::kHelp;
    if (name == "--json") {
      options->json = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    const size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    if (name != "--points" && name != "--threshold" && name != "--timeout") {
      *error = name.rfind("-", 0) == 0 ? "kivo-verify: unknown option " + quoted(argv[i])
                                       : "kivo-verify: unexpected argument " + quoted(argv[i]);
      return Parsed::kUsageError;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = "kivo-verify: " + name + " needs a value";
        return Parsed::kUsageError;
      }
      value = argv[++i];
    }
    if (name == "--points") {
      if (value != "5" && value != "9") {
        *error = "kivo-verify: --points takes 5 or 9, not " + quoted(value);
        return Parsed::kUsageError;
      }
      options->points = value == "5" ? 5 : 9;
    } else if (name == "--threshold") {
      if (!whole_number(value, 0, 10000, &options->threshold)) {
        *error = "kivo-verify: --threshold takes whole pixels from 0 to 10000, not " + quoted(value);
        return Parsed::kUsageError;
      }
    } else if (!idle_seconds(value, &options->timeout)) {
      *error = "kivo-verify: --timeout takes whole seconds from 1 to 86400, not " + quoted(value);
      return Parsed::kUsageError;
    }
  }
  return Parsed::kRun;
}
