// --if-uncalibrated: the loop runs only over a missing settings file or the
// factory record, and a file it cannot read is said, not guessed at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.h"
#include "first_boot.h"
#include "tavrix_files.h"
#include "txdat.h"

namespace {

std::string factory_bytes() {
  const SettingsRecord factory = factory_default_record();
  return std::string(reinterpret_cast<const char*>(&factory), sizeof factory);
}

struct StateCase {
  const char* name;
  bool directory;
  std::string content;  // "": no file; "DIR": a directory at its name
  Calibration state;
};

const StateCase kStates[] = {
    {"no driver directory", false, "", Calibration::kNone},
    {"no settings file", true, "", Calibration::kNone},
    {"the factory record", true, factory_bytes(), Calibration::kNone},
    {"a calibration", true,
     [] {
       std::string record = factory_bytes();
       record[12] = 0x40;  // the first raw point moved: a seal no longer matters here
       return record;
     }(),
     Calibration::kDone},
    {"half a factory record", true, factory_bytes().substr(0, 68), Calibration::kDone},
    {"an empty file", true, std::string(), Calibration::kDone},
    {"a directory at its name", true, "DIR", Calibration::kUnknown},
};

TEST(FirstBoot, OnlyAMissingFileOrTheFactoryRecordIsUncalibrated) {
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string settings = root / "etc/tavrix/tavrix.dat";
    if (c.directory) {
      ASSERT_TRUE(make_dirs(root / "etc/tavrix"));
    }
    if (c.content == "DIR") {
      ASSERT_TRUE(make_dirs(settings));
    } else if (!c.content.empty() || std::string(c.name) == "an empty file") {
      ASSERT_TRUE(write_file(settings, c.content));
    }
    const CalibrationState state = calibration_state(settings);
    EXPECT_EQ(state.state, c.state);
    EXPECT_EQ(state.why.empty(), c.state != Calibration::kUnknown) << state.why;
  }
}

}  // namespace
