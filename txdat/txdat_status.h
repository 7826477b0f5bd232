// What txdat's exit status tells a script, the same for every subcommand.
#pragma once

enum TxdatStatus : int {
  kExitOk = 0,
  kExitProblem = 1,    // a fault found: a damaged record, a likely mis-touch, a problem the doctor names
  kExitCannotRun = 2,  // a command line it cannot take, or a file it cannot read
};
