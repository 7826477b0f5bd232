// A program's own system calls as strace -f records them, so that a fault is
// aimed at one call by its name and its count (strace's "when=K" counts each
// call of that name in that process), never by a number fixed in a test.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct TracedCall {
  pid_t pid = 0;
  std::string name;    // "openat", "renameat", ...
  std::string args;    // as strace shows them, without the parentheses
  std::string result;  // what follows "= ", "?" for a call the process did not return from
  int occurrence = 0;  // 1 for the process's first call of this name, 2 for the second, ...
  bool injected = false;
  // The descriptor a call returned, or -1.
  int returned_fd() const;
  // The first argument as a number (the descriptor of write, fsync, ...), or -1.
  int first_fd() const;
  // Whether the arguments hold this quoted name ("tavrix.dat").
  bool names(const std::string& file) const;
};

// The calls of the first process in a trace file (the program strace
// started), in order, up to and including its execve of another program.
std::vector<TracedCall> program_calls(const std::string& trace_path);

// strace in front of a program: -f, the trace into `trace_path`, and one
// optional fault (`inject`, as strace's -e inject= takes it).
std::vector<std::string> strace_wrapper(const std::string& trace_path, const std::string& inject = "");

// strace's inject= for this very call: "NAME:ACTION:when=K".
std::string aimed_at(const TracedCall& call, const std::string& action);

// The index of the first call from `from` on that satisfies `wanted`, or -1.
int find_call(const std::vector<TracedCall>& calls, const std::function<bool(const TracedCall&)>& wanted, int from = 0);

// The calls from `from` on as two programs that do the same work would both
// make them, one a line: descriptors named by the order in which the calls
// opened them ("fd?" for one opened before `from`), temporary names and
// random bytes blanked, and the memory manager's and the locks' calls left
// out (a toolkit's heap and a small program's differ, and touch no file).
std::vector<std::string> comparable_calls(const std::vector<TracedCall>& calls, int from);

// The lines of `calls`, one a line, for failure messages.
std::string calls_text(const std::vector<TracedCall>& calls, int from = 0, int to = -1);

}  // namespace e2e
