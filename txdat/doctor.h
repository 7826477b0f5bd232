// txdat doctor: whether a calibration would work and which monitor it would
// cover, told before anyone touches the screen.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

// Runs the checks for the arguments after "doctor" and prints the findings.
// Returns the exit status (txdat_status.h): kExitOk when a calibration would
// work on the named monitor, kExitProblem when a finding is a problem,
// kExitCannotRun for a command line it cannot take or when it cannot run.
int run_doctor(const Subcommand& self, const std::vector<std::string>& args);
