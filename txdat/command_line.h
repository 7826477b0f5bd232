// What txdat's subcommands share: their exit statuses, the usage text and one
// reading of a subcommand's options and file.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What txdat's exit status tells a script.
enum ExitStatus : int {
  kExitOk = 0,
  kExitProblem = 1,    // the record, or the set-up the doctor looked at, has a fault
  kExitCannotRun = 2,  // a command line it cannot take, or a file it cannot read
};

// Prints "txdat: PROBLEM" and the usage text on standard error; returns kExitCannotRun.
int usage_error(const char* problem);

// Prints the usage text on standard output.
void print_usage();

// How an option takes its value.
enum class Takes {
  kNothing,
  kValue,             // the next argument, which must be there
  kValueIfNumberNext  // the next argument when it starts with a digit
};

struct OptionSpec {
  const char* name;
  Takes takes;
};

// Called for each known option in command-line order, with its value ("" for
// none); returns "" to go on or the problem that ends the reading.
using TakeOption = std::function<std::string(const std::string& name, const std::string& value)>;

// Reads a subcommand's arguments: the options in `known` go to `take`, an
// argument that starts with "--" but is not known is a problem, and every
// other argument is a file. Returns "" or the first problem.
std::string read_options(const std::vector<std::string>& args, const std::vector<OptionSpec>& known,
                         const TakeOption& take, std::vector<std::string>* files);

// The one file of a subcommand: the default settings file when none is
// named. Returns "" or "COMMAND takes one file".
std::string one_file(const std::vector<std::string>& files, const char* command, std::string* path);
