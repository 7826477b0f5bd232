// txdat's usage texts and the reading of a subcommand's command line.
#include "command_line.h"

#include <cstdio>

#include "tavrix_files.h"

std::string usage_lines(const std::vector<Subcommand>& commands) {
  std::string text;
  for (const Subcommand& c : commands)
    text += std::string(text.empty() ? "usage: " : "       ") + "txdat " + c.synopsis + "\n";
  return text;
}

int usage_error(const std::string& problem, const std::string& usage) {
  fprintf(stderr, "txdat: %s\n%s", problem.c_str(), usage.c_str());
  return kExitCannotRun;
}

bool read_subcommand(const Subcommand& command, const std::vector<std::string>& args,
                     const std::vector<cli::Option>& options, const cli::TakeOption& take, std::string* path,
                     int* status, const CheckOptions& complete) {
  const std::string usage = usage_lines({command});
  const cli::Reading reading = cli::read_options(args, {options}, take);
  std::string problem = reading.problem;
  switch (reading.outcome) {
    case cli::Outcome::kHelp:
    case cli::Outcome::kVersion:  // not known here
      printf("%s%s", usage.c_str(), command.about);
      *status = kExitOk;
      return false;
    case cli::Outcome::kUsageError:
      break;
    case cli::Outcome::kRun:
      if (complete) problem = complete();
      if (problem.empty() && path == nullptr && !reading.operands.empty())
        problem = std::string(command.name) + " takes no arguments";
      if (problem.empty() && reading.operands.size() > 1) problem = std::string(command.name) + " takes one file";
      break;
  }
  if (!problem.empty()) {
    *status = usage_error(problem, usage);
    return false;
  }
  if (path != nullptr) *path = reading.operands.empty() ? tavrix::kDefaultSettings : reading.operands[0];
  return true;
}
