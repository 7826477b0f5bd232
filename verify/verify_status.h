// What kivo-verify's exit status tells whoever started it; only main turns
// these into the process's status.
#pragma once

enum VerifyStatus : int {
  kExitGood = 0,            // every touch landed within the limit, or the help or version shown
  kExitCalibrateAgain = 1,  // a touch landed beyond the limit
  kExitUsage = 2,           // a command line it cannot take, or no display
  kExitStopped = 3,         // stopped before the last cross
};
