// What txdat's subcommands share: their exit statuses, the usage text and one
// reading of a subcommand's options and file.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What txdat's exit status tells a script.
enum ExitStatus : int {
  kExitOk = 0,
  kExitProblem = 1,    // a fault found: a damaged record, a likely mis-touch, a problem the doctor names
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

struct KnownOption {
  const char* name;
  Takes takes;
};

// Called for each known option in command-line order, with its value ("" for
// none); returns "" to go on or the problem that ends the reading.
using TakeOption = std::function<std::string(const std::string& name, const std::string& value)>;

// What the options must have said, checked once all are read; returns "" or the problem.
using CheckOptions = std::function<std::string()>;

// Reads a subcommand's command line: the options in `known` go to `take`, an
// argument that starts with "--" but is not known is a problem, `complete`
// (when given) judges the options, and at most one other argument, the
// file, goes to `path` (the default settings file when there is none).
// Returns false after a usage_error for the first problem.
bool read_command_line(const std::vector<std::string>& args, const char* command, const std::vector<KnownOption>& known,
                       const TakeOption& take, std::string* path, const CheckOptions& complete = nullptr);
