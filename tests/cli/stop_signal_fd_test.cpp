// The stop-signal descriptor: a stop becomes readable data, and one that was
// taken as data is not delivered again when the mask is put back.
#include "stop_signal_fd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

TEST(StopSignalFd, AStopIsReadOnceAndTheMaskIsPutBack) {
  sigset_t before;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &before), 0);
  {
    StopSignalFd stop;
    std::string why;
    ASSERT_TRUE(watch_stop_signals(stop, kSentStopSignals, &why)) << why;
    EXPECT_EQ(taken_stop_signal(stop), 0);
    ASSERT_EQ(raise(SIGTERM), 0);  // blocked: pending, readable
    pollfd fd = {stop.fd, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 5000), 1);
    EXPECT_EQ(taken_stop_signal(stop), SIGTERM);
    EXPECT_EQ(taken_stop_signal(stop), 0);
    // Pending, never read: the destructor must take it before unblocking,
    // or the test process would end here.
    ASSERT_EQ(raise(SIGINT), 0);
  }
  sigset_t after;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &after), 0);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

}  // namespace
