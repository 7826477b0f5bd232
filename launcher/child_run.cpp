// The launcher's child process: one pipe for both streams, relayed and kept.
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kKeptOutput = 64 * 1024;
constexpr int kPollMilliseconds = 200;

// Relays and keeps what can be read now; returns false at the end of the pipe.
bool take_output(int fd, std::string* kept) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 && errno == EAGAIN;
    if (write(STDERR_FILENO, buffer, static_cast<size_t>(n)) < 0) {
      // a closed standard error loses the copy, not the judgement
    }
    kept->append(buffer, static_cast<size_t>(n));
    if (kept->size() > kKeptOutput) kept->erase(0, kept->size() - kKeptOutput);
  }
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv) {
  ChildRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.why = strerror(errno);
    return run;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    run.why = strerror(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return run;
  }
  if (child == 0) {
    if (dup2(pipe_fds[1], STDOUT_FILENO) < 0 || dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(127);
    execv(args[0], args.data());
    static const char message[] = "cannot run the program\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
      // nothing more to say
    }
    _exit(127);
  }
  close(pipe_fds[1]);
  const int fd = pipe_fds[0];
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  run.started = true;
  bool open = true;
  int status = 0;
  for (;;) {
    if (open) {
      struct pollfd wanted = {fd, POLLIN, 0};
      if (poll(&wanted, 1, kPollMilliseconds) > 0) open = take_output(fd, &run.output);
    } else {
      poll(nullptr, 0, kPollMilliseconds);
    }
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
  }
  if (open) take_output(fd, &run.output);  // what it printed just before it ended
  close(fd);
  run.end.exited = WIFEXITED(status);
  run.end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}
