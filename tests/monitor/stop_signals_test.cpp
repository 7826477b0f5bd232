// The stop signals of the GTK programs, each case in a child of its own: a
// main loop that does not answer, a held stretch, a write over the file-size
// limit, and the limits raised at start.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "files.h"
#include "stop_signals.h"

namespace {

std::string flag_path;

std::string line_for(int signal_number) { return "stopped by " + std::to_string(signal_number) + "\n"; }

QuickExit removing_the_flag() {
  QuickExit way_out;
  way_out.remove = {flag_path};
  way_out.line = line_for;
  way_out.status = 128;
  way_out.plus_signal = true;
  return way_out;
}

struct ChildEnd {
  int status = -1;  // exit status, -1 when killed
  long long millis = 0;
  std::string err;
};

// Runs `body` in a child whose standard error goes to a file; `poke` gets its
// pid once it is ready (it writes a byte on the pipe it is given).
ChildEnd run_child(const std::function<void(int ready_fd)>& body, const std::function<void(pid_t)>& poke,
                   const std::string& err_path) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    body(ready[1]);
    _exit(0);
  }
  close(ready[1]);
  char byte;
  const bool came = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  if (came) poke(child);
  int status = 0;
  waitpid(child, &status, 0);
  ChildEnd end;
  end.millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.err = read_file(err_path).value_or("");
  return end;
}

void say_ready(int fd) {
  const char byte = 1;
  if (write(fd, &byte, 1) != 1) _exit(99);
}

class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    flag_path = dir / "CalibStart";
    ASSERT_TRUE(write_file(flag_path, "OK"));
  }
  std::string err_path() const { return dir / "err"; }
  TempDir dir;
};

// A round trip to a server that does not answer holds the main loop; the
// handler itself ends the process a second after the signal.
TEST_F(StopSignals, AMainLoopThatDoesNotAnswerIsEndedASecondLater) {
  const ChildEnd end = run_child(
      [](int ready) {
        take_stop_signals(removing_the_flag());
        note_stop_signals();  // nobody watches the descriptor
        say_ready(ready);
        for (;;) pause();
      },
      [](pid_t child) { kill(child, SIGTERM); }, err_path());
  EXPECT_EQ(end.status, 128 + SIGTERM);
  EXPECT_FALSE(exists(flag_path));
  EXPECT_EQ(end.err, line_for(SIGTERM));
  EXPECT_GE(end.millis, 900);
  EXPECT_LT(end.millis, 4000);
}

// The commit holds them: no quick exit cuts it, however long it takes.
TEST_F(StopSignals, WhileHeldASignalWaitsAndIsTakenAfterwards) {
  const ChildEnd end = run_child(
      [](int ready) {
        take_stop_signals(removing_the_flag());
        note_stop_signals();
        hold_stop_signals();
        say_ready(ready);
        sleep(2);  // longer than the loop is given
        _exit(stop_signal_taken() == SIGQUIT ? 7 : 8);
      },
      [](pid_t child) { kill(child, SIGQUIT); }, err_path());
  EXPECT_EQ(end.status, 7);
  EXPECT_TRUE(exists(flag_path));
}

struct FileSizeCase {
  const char* name;
  bool sent;  // by another process; else caused by the child's own write over its limit
  int status;
};

TEST_F(StopSignals, SigxfszFromAnotherProcessStopsButAnOwnWriteOverTheLimitOnlyFails) {
  const FileSizeCase cases[] = {{"sent", true, 128 + SIGXFSZ}, {"own write", false, 5}};
  for (const FileSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(flag_path, "OK"));
    const std::string target = dir / "grows";
    const ChildEnd end = run_child(
        [&](int ready) {
          take_stop_signals(removing_the_flag());
          if (!c.sent) {
            const struct rlimit none = {0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
            const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool failed = write(fd, "OK", 2) < 0 && errno == EFBIG;
            _exit(failed ? 5 : 6);
          }
          say_ready(ready);
          for (;;) pause();
        },
        [](pid_t child) { kill(child, SIGXFSZ); }, err_path());
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(exists(flag_path), !c.sent);
  }
}

TEST_F(StopSignals, SoftFileSizeAndCpuLimitsRiseToTheHardOnes) {
  const ChildEnd end = run_child(
      [](int) {
        const struct rlimit file_size = {0, RLIM_INFINITY}, cpu = {1, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &file_size);
        setrlimit(RLIMIT_CPU, &cpu);
        take_stop_signals(QuickExit{});
        struct rlimit now_file_size {
        }, now_cpu{};
        getrlimit(RLIMIT_FSIZE, &now_file_size);
        getrlimit(RLIMIT_CPU, &now_cpu);
        _exit(now_file_size.rlim_cur == RLIM_INFINITY && now_cpu.rlim_cur == RLIM_INFINITY ? 0 : 1);
      },
      [](pid_t) {}, err_path());
  EXPECT_EQ(end.status, 0);
}

}  // namespace
