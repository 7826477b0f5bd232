// What tx-simdriver's exit status tells whoever started it.
#pragma once

enum SimdriverStatus : int {
  kSimStopped = 0,    // ended by a stop signal, or the help or version shown
  kSimCannotRun = 1,  // the display or the sample directory is unusable
  kSimUsage = 2,      // a command line it cannot take
};
