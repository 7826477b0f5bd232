// Captures what a call prints on standard output and standard error, at the
// descriptor level, so printf, fwrite and g_print are all seen.
#pragma once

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
  int out_file_, err_file_;
  bool finished_ = false;
  std::string out_, err_;
};
