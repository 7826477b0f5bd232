// Descriptor-level capture of standard output and standard error.
#include "capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Present only in a build with a sanitizer runtime.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

int scratch_file() {
  const int fd = memfd_create("kivo-capture", MFD_CLOEXEC);
  if (fd < 0) {
    perror("capture: memfd_create");
    abort();
  }
  return fd;
}

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  // The descriptor shares its file offset with the one that was written through, so it stands at
  // the end of the text until rewound.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fd);
  return all;
}

bool reports_have_log_files() {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* options = getenv(name);
    if (options != nullptr && strstr(options, "log_path=") != nullptr) return true;
  }
  return false;
}

}  // namespace

int uncaptured_stderr() {
  // The static initializer runs once, so the first call must come while descriptor 2 is still the
  // original; the OutputCapture constructor calls this before redirecting.
  static const int fd = [] {
    const int copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
    // A weak symbol is null when no sanitizer runtime is linked.
    if (__sanitizer_set_report_fd != nullptr && !reports_have_log_files())
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(copy)));
    return copy;
  }();
  return fd;
}

OutputCapture::OutputCapture() {
  uncaptured_stderr();
  // Text buffered before the capture must go to the old destination, not into the scratch files.
  fflush(stdout);
  fflush(stderr);
  saved_out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  saved_err_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int out = scratch_file(), err = scratch_file();
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
}

OutputCapture::~OutputCapture() { finish(); }

void OutputCapture::finish() {
  if (finished_) return;
  finished_ = true;
  fflush(stdout);
  fflush(stderr);
  // Descriptors 1 and 2 are the last ones open on the scratch files, so they are duplicated before
  // dup2 replaces them.
  const int out = fcntl(1, F_DUPFD_CLOEXEC, 3), err = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  out_ = drain(out);
  err_ = drain(err);
}

const std::string& OutputCapture::out() {
  finish();
  return out_;
}

const std::string& OutputCapture::err() {
  finish();
  return err_;
}

ChildOutput run_in_child(const std::function<int()>& body, bool with_stdout) {
  ChildOutput child;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return child;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], STDERR_FILENO);
    if (with_stdout) dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    const int status = body();
    // _exit does not flush stdio buffers, so unwritten output would be lost.
    fflush(nullptr);
    _exit(status);
  }
  // While the parent holds a write end, the read loop below never sees end of file.
  close(pipe_ends[1]);
  if (pid < 0) {
    close(pipe_ends[0]);
    return child;
  }
  char chunk[512];
  // Reading comes before waitpid because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) child.text.append(chunk, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  child.reaped = waitpid(pid, &status, 0) == pid;
  // Only the low 8 bits survive: a body returning -1 gives 255, distinct from the -1 for a signal.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return child;
}
