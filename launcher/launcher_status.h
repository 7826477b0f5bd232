// What kivo-calibrate's exit status tells whoever started it; only main turns
// these into the process's status.
#pragma once

enum LauncherStatus : int {
  // A checked calibration kept (a good verdict, or Escape during the check),
  // a calibration cancelled in Kivo, or, with --if-uncalibrated, one already there.
  kExitKept = 0,
  // Nothing new stays: Kivo stored nothing, or the new calibration was taken back.
  kExitNotCalibrated = 1,
  kExitUsage = 2,
  // A new calibration stays that the check did not confirm: there was nothing
  // to go back to, or the undo was refused or failed.
  kExitUnconfirmed = 3,
};
