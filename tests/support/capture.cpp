// Descriptor-level capture of standard output and standard error.
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
int temp_file() {
  char pattern[] = "/tmp/kivo-capture-XXXXXX";
  int fd = mkstemp(pattern);
  unlink(pattern);
  return fd;
}

std::string slurp(int fd) {
  std::string all;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fd);
  return all;
}
}  // namespace

OutputCapture::OutputCapture() {
  fflush(stdout);
  fflush(stderr);
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  out_file_ = temp_file();
  err_file_ = temp_file();
  dup2(out_file_, 1);
  dup2(err_file_, 2);
}

OutputCapture::~OutputCapture() { finish(); }

void OutputCapture::finish() {
  if (finished_) return;
  finished_ = true;
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  out_ = slurp(out_file_);
  err_ = slurp(err_file_);
}

const std::string& OutputCapture::out() {
  finish();
  return out_;
}

const std::string& OutputCapture::err() {
  finish();
  return err_;
}
