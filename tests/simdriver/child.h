// Child processes for the program tests: started with their output in files,
// waited for with a bound, killed when dropped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using Millis = std::chrono::milliseconds;

class Child {
 public:
  // `display`, when not empty, becomes the child's DISPLAY.
  Child(const std::vector<std::string>& argv, const std::string& display,
        const std::string& out_path, const std::string& err_path);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the exit within `bound`. Returns the exit status, or -1 when the
  // child is still running (it is then killed) or died of a signal.
  int wait(Millis bound);
  void signal(int number);

 private:
  pid_t pid_ = -1;
};

// Polls `ready` every 5 ms until it holds or `bound` passes.
bool wait_until(const std::function<bool()>& ready, Millis bound);
