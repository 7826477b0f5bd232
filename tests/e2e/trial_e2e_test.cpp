// The trial of tools/try-simulated.sh as a person runs it: the simulated
// controller, real clicks, and a namespace of its own inside the test's, which
// stands for the host with an update tool of a real driver in /usr/sbin.
#include <gtest/gtest.h>

#include "harness.h"
#include "kivo_fixture.h"
#include "files.h"

namespace e2e {
namespace {

constexpr char kTrial[] = KIVO_SOURCE_DIR "/tools/try-simulated.sh";

class Trial : public KivoTest {};

TEST_F(Trial, CalibratesPrivatelyAndNeverRunsTheHostsUpdateTool) {
  // /tmp is overlaid neither here nor by the trial: a tool run anywhere leaves its mark.
  TempDir outside;
  const std::string ran = outside / "ran";
  const std::string tool = "#!/bin/sh\necho \"$@\" >> " + ran + "\nexit 0\n";
  ASSERT_TRUE(write_file(kUpdateTool, tool, 0755));
  remove_tree(kTavrixDir);
  ASSERT_FALSE(exists(kRootRunLock)) << "root's run lock is there before the trial";
  ASSERT_NO_FATAL_FAILURE(start_x());

  Child trial({"bash", kTrial, "4"},
              {{"DISPLAY", display_name()}, {"KIVO_BUILD", KIVO_BUILD_DIR}, {"NO_AT_BRIDGE", "1"}},
              scratch() + "/trial");
  // The simulated controller turns each click into the sample of its touch.
  for (const Point& target : shown_targets(4)) {
    ASSERT_TRUE(wait_resting(target, Millis(15000)))
        << "no mark at (" << target.x << ", " << target.y << ")\n"
        << trial.finish(Millis(0)).err;
    ASSERT_TRUE(click(display_name(), target.x, target.y));
  }
  const Finished done = trial.finish(Millis(20000));
  ASSERT_TRUE(done.exited) << done.out << done.err;
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("crc           0x"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("This was a private trial"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("In this trial kivo-verify checks the pointer only"), std::string::npos) << done.out;

  EXPECT_FALSE(exists(ran)) << "the host's tx-update ran: " << read_file(ran).value_or("");
  EXPECT_EQ(read_file(kUpdateTool), tool);
  EXPECT_FALSE(exists(kTavrixDir)) << "the trial wrote the host's driver directory";
  EXPECT_FALSE(exists(kRootRunLock)) << "the trial left root's run lock in the host's /run";
}

}  // namespace
}  // namespace e2e
