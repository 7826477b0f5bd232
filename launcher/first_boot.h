// Whether `kivo-calibrate --if-uncalibrated` (a kiosk's first boot) has work
// to do: the settings file is missing or still holds the factory record.
// Read as the desktop user, through the store's one reader. Plain logic.
#pragma once

#include <string>

enum class Calibration {
  kNone,     // missing, or the factory record: the loop runs
  kDone,     // any other content: nothing to do
  kUnknown,  // it cannot be read; `why` says why
};

struct CalibrationState {
  Calibration state = Calibration::kUnknown;
  std::string why;
};

CalibrationState calibration_state(const std::string& settings_path);
