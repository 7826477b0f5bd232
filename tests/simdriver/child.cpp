// Spawning and reaping the programs under test.
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

// Starts a program with its output sent to files, then waits for it, signals it or kills it, all
// through the one stored pid. A pid of -1 means no child: a failed spawn and a finished wait both
// leave it so, and later calls then touch no process.
extern char** environ;

Child::Child(const std::vector<std::string>& argv, const std::string& display,
             const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "DISPLAY=", 8) != 0) env_text.push_back(*e);
  if (!display.empty()) env_text.push_back("DISPLAY=" + display);
  std::vector<char*> env, args;
  // Points into env_text's own strings, so it runs after the last push_back, which could move
  // them.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int Child::wait(Millis bound) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // WNOHANG gives 0 while the child runs, so polling goes on; the call that returns the pid has
  // also reaped it.
  const bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
  if (!done) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // The reaped pid may be reused, so a later signal() or the destructor must not reach it.
  pid_ = -1;
  return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::signal(int number) {
  if (pid_ > 0) kill(pid_, number);
}

bool wait_until(const std::function<bool()>& ready, Millis bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Tested before the deadline, so a bound of zero still gets one try.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(5));
  }
}
