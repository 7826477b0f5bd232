// The launcher's child: both streams on one pipe in order, its status, and no
// wait for a descendant that keeps the pipe open after the program ended.
#include <gtest/gtest.h>

#include <chrono>

#include "capture.h"
#include "child_run.h"

namespace {

TEST(ChildRun, KeepsBothStreamsInOrderAndTheStatus) {
  OutputCapture capture;
  const ChildRun run = run_child({"/bin/sh", "-c", "echo one; echo two >&2; echo three; exit 3"});
  ASSERT_TRUE(run.started) << run.why;
  EXPECT_EQ(run.output, "one\ntwo\nthree\n");
  EXPECT_EQ(capture.err(), "one\ntwo\nthree\n") << "the session log gets a copy";
  EXPECT_TRUE(run.end.exited);
  EXPECT_EQ(run.end.status, 3);
}

// An update tool that leaves a daemon behind must not hold the check back.
TEST(ChildRun, EndsWithTheProgramNotWithADescendantHoldingThePipe) {
  OutputCapture capture;
  const auto start = std::chrono::steady_clock::now();
  const ChildRun run = run_child({"/bin/sh", "-c", "sleep 20 & echo stored"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.output, "stored\n");
  EXPECT_EQ(run.end.status, 0);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ChildRun, AProgramThatCannotStartEndsWith127) {
  OutputCapture capture;
  const ChildRun run = run_child({"/nonexistent/pkexec"});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.end.status, 127);
}

}  // namespace
