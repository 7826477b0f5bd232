// txdat doctor: whether a calibration would work and which monitor it would
// cover, told before anyone touches the screen.
#pragma once

#include <string>
#include <vector>

// Runs the checks for the arguments after "doctor" and prints the findings.
// Returns the exit status: 0 when a calibration would work on the named
// monitor, 1 when a finding is a problem, 2 (through usage_error) for a
// command line it cannot take or when it cannot run.
int run_doctor(const std::vector<std::string>& args, int (*usage_error)(const char* problem));
