// Runs a program with both its output streams on one pipe, passes what it
// prints on to the launcher's standard error (a session log keeps it) and
// keeps the tail of it for the launcher's judgement.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

struct ChildRun {
  bool started = false;
  std::string why;  // when not started
  RunEnd end;
  std::string output;  // its last 64 KiB, both streams in order
};

// Waits for the program to end; output that a descendant keeps writing
// after that is not waited for.
ChildRun run_child(const std::vector<std::string>& argv);
