// Captures what a call prints on standard output and standard error, at the
// descriptor level, so printf, fwrite and g_print are all seen. Sanitizer
// reports are not swallowed: unless they already go to log files, they go to
// the standard error the process had before any capture.
#pragma once

#include <functional>
#include <string>

class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Stops capturing (once) and returns what was printed.
  const std::string& out();
  const std::string& err();

 private:
  void finish();
  int saved_out_, saved_err_;
  bool finished_ = false;
  std::string out_, err_;
};

// A copy of standard error as it was before the first capture, for what must
// reach the person even while a capture runs.
int uncaptured_stderr();

// Runs `body` in a forked child, so that nothing it changes (the environment,
// limits, signal handlers, capabilities) reaches the test's process, and
// returns what it printed on standard error (and standard output, with
// `with_stdout`) and how it ended.
struct ChildOutput {
  bool reaped = false;  // it was forked and waited for
  int status = -1;      // its exit status; -1 when a signal ended it
  std::string text;
};
ChildOutput run_in_child(const std::function<int()>& body, bool with_stdout = false);
