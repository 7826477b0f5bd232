// The first-boot judgement of the settings file.
#include "first_boot.h"

#include <cstring>

#include "txdat.h"

CalibrationState calibration_state(const std::string& settings_path) {
  CalibrationState state;
  const SettingsFile file(settings_path.c_str());
  SettingsRecord record;
  memset(&record, 0, sizeof record);
  const SettingsRead read = load_settings(file, record);
  // Tested before opened(), so that a missing file means work to do and not a failure to read.
  if (read.kind == tavrix::FileKind::kMissing) {
    state.state = Calibration::kNone;
    return state;
  }
  if (!read.opened()) {
    state.why = read.why;
    return state;
  }
  const SettingsRecord factory = factory_default_record();
  // Only a wholly loaded record that equals the factory one byte for byte counts as uncalibrated;
  // one loaded otherwise is reported as kDone.
  const bool is_factory = read.load == Load::kWhole && memcmp(&record, &factory, sizeof record) == 0;
  state.state = is_factory ? Calibration::kNone : Calibration::kDone;
  return state;
}
