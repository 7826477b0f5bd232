// The one option reader of txdat, kivo-verify and tx-simdriver, on
// getopt_long: "--name value" and "--name=value", short letters where a
// program has them, --help and -h everywhere, long names spelled in full.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

enum class Takes {
  kNothing,
  kValue,        // "--name value" or "--name=value"
  kNumberIfNext  // "--name=value", or the next argument when it starts with a digit
};

struct Option {
  const char* name;  // without the leading "--"
  char letter;       // the short form, 0 for none
  Takes takes;
};

enum class Outcome { kRun, kHelp, kVersion, kUsageError };

struct Reading {
  Outcome outcome = Outcome::kRun;
  std::vector<std::string> operands;  // the other arguments, in order
  std::string problem;                // kUsageError: one line, without the program's tag
};

// Called for each option in command-line order with its index in the table
// and its value ("" for none); returns "" to go on, or the problem.
using TakeOption = std::function<std::string(size_t option, const std::string& value)>;

struct Grammar {
  std::vector<Option> options;
  bool version = false;        // --version is known too
  bool command_first = false;  // the first operand ends the options: it and the rest are operands
};

// Reads the arguments that follow the program's (or the subcommand's) name.
// The first --help, -h or --version ends the reading, so nothing after it
// counts; "--" ends the options. The environment does not change the order
// (POSIXLY_CORRECT is not consulted), and getopt_long prints nothing.
Reading read_options(const std::vector<std::string>& args, const Grammar& grammar, const TakeOption& take);

// Prints "PROGRAM (Kivo) VERSION" on standard output: every --version.
void print_version(const char* program);

// A decimal number of pixels or the like: digits with at most one point, no
// sign, no exponent, finite, within [low, high]; read the same in every locale.
bool decimal_number(const std::string& text, double low, double high, double* value);

}  // namespace cli
