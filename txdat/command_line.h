// txdat's command line: the subcommands' table entry, their usage and help,
// and one reading of a subcommand's options and file over the shared reader.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "option_reader.h"
#include "txdat_status.h"

struct Subcommand {
  const char* name;
  const char* synopsis;  // what follows "txdat " on its usage line
  const char* about;     // what its --help says below the usage line
  // Runs it with the arguments after its name; returns the exit status.
  int (*run)(const Subcommand& self, const std::vector<std::string>& args);
};

// The usage lines of every subcommand, as one text.
std::string usage_lines(const std::vector<Subcommand>& commands);

// Prints "txdat: PROBLEM" and `usage` on standard error; returns kExitCannotRun.
int usage_error(const std::string& problem, const std::string& usage);

// What the options must have said, checked once all are read; returns "" or the problem.
using CheckOptions = std::function<std::string()>;

// Reads a subcommand's command line: its options go to `take`, then
// `complete` (when given) judges them, and at most one other argument, the
// file, goes to `path` (the default settings file when there is none; no
// file at all when `path` is null). Returns true to run it; false when it
// ends with `*status`: after --help, printed on standard output (kExitOk),
// or after a usage error (kExitCannotRun).
bool read_subcommand(const Subcommand& command, const std::vector<std::string>& args,
                     const std::vector<cli::Option>& options, const cli::TakeOption& take, std::string* path,
                     int* status, const CheckOptions& complete = nullptr);
