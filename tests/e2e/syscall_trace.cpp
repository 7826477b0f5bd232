// Reading strace -f output: one line a call, "PID name(args) = result", with
// the halves of a call that another process interrupted put back together.
#include "syscall_trace.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace e2e {

// Turns a recorded strace run into a list of calls and that list into what a test needs.
// program_calls keeps the first process's calls and numbers each by name; find_call picks one by
// index, aimed_at writes it as a fault, and strace_wrapper puts that fault into the command line
// of a further run. comparable_calls and calls_text render the same list as text, the first with
// run-dependent values blanked, the second as recorded. The functions share no changing state:
// what they pass on is the vector and indexes into it.
int TracedCall::returned_fd() const {
  if (result.empty() || result[0] < '0' || result[0] > '9') return -1;
  return std::atoi(result.c_str());
}

// atoi stops at the first comma, so "3, \"abc\", 3" gives 3. A first argument such as AT_FDCWD or
// a quoted path does not start with a digit and gives -1.
int TracedCall::first_fd() const {
  if (args.empty() || args[0] < '0' || args[0] > '9') return -1;
  return std::atoi(args.c_str());
}

// Both quotes are part of the search, so "tavrix.dat" is not found in a call that shows
// "/etc/tavrix/tavrix.dat".
bool TracedCall::names(const std::string& file) const { return args.find("\"" + file + "\"") != std::string::npos; }

namespace {

// "name(args) = result", after the pid; a call that never returned ends in "= ?".
bool split_call(const std::string& text, TracedCall* call) {
  // The greedy middle group runs to the last ") = ", so a written string that itself holds ") = "
  // stays inside the arguments. Signal lines ("--- SIGCHLD ...") do not match.
  static const std::regex kCall(R"(^([a-z0-9_]+)\((.*)\)\s+= (.*)$)");
  std::smatch m;
  if (!std::regex_match(text, m, kCall)) return false;
  call->name = m[1];
  call->args = m[2];
  call->result = m[3];
  call->injected = call->result.find("(INJECTED)") != std::string::npos;
  return true;
}

}  // namespace

std::vector<TracedCall> program_calls(const std::string& trace_path) {
  std::ifstream in(trace_path);
  std::vector<TracedCall> calls;
  std::map<pid_t, std::string> unfinished;  // the first half of an interrupted call, by pid
  std::map<std::string, int> counts;
  pid_t program = 0;
  static const std::regex kLine(R"(^(\d+)\s+(.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(m[1].str().c_str()));
    std::string text = m[2];
    // The first pid in the trace is taken as the program; lines of its children are dropped.
    if (program == 0) program = pid;
    if (pid != program) continue;
    const std::string cut = " <unfinished ...>";
    if (text.size() > cut.size() && text.compare(text.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = text.substr(0, text.size() - cut.size());
      continue;
    }
    static const std::regex kResumed(R"(^<\.\.\. [a-z0-9_]+ resumed>(.*)$)");
    std::smatch r;
    if (std::regex_match(text, r, kResumed)) {
      // "fsync(3" and ") = 0" join to "fsync(3) = 0". With no first half stored, the joined text
      // has no name, and split_call turns it down below.
      text = unfinished[pid] + r[1].str();
      unfinished.erase(pid);
    }
    TracedCall call;
    call.pid = pid;
    if (!split_call(text, &call)) {
      // Killed inside a call: its first half is all there is.
      if (text.rfind("+++ killed", 0) == 0 && unfinished.count(pid) != 0 &&
          split_call(unfinished[pid] + ") = ?", &call)) {
      } else {
        continue;
      }
    }
    // strace counts from the program's start, after the execve that started it.
    call.occurrence = calls.empty() && call.name == "execve" ? 0 : ++counts[call.name];
    calls.push_back(call);
    // The first execve is calls[0], so only a later one ends the list; what follows it would
    // belong to another program.
    if (call.name == "execve" && calls.size() > 1) break;
  }
  return calls;
}

// The program's own command line goes after the returned words. With -f and -o together strace
// starts each line with the pid, which program_calls needs.
std::vector<std::string> strace_wrapper(const std::string& trace_path, const std::string& inject) {
  std::vector<std::string> argv{"strace", "-f", "-qq", "-s", "48", "-o", trace_path};
  if (!inject.empty()) {
    argv.push_back("-e");
    argv.push_back("inject=" + inject);
  }
  return argv;
}

// The third fsync with the action "error=EIO" gives "fsync:error=EIO:when=3", ready to be
// strace_wrapper's `inject`.
std::string aimed_at(const TracedCall& call, const std::string& action) {
  return call.name + ":" + action + ":when=" + std::to_string(call.occurrence);
}

// `from` must not be negative, since it is used as an index; one past the end gives -1. Passing
// the last hit plus one continues the search.
int find_call(const std::vector<TracedCall>& calls, const std::function<bool(const TracedCall&)>& wanted, int from) {
  for (int i = from; i < static_cast<int>(calls.size()); ++i) {
    if (wanted(calls[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

namespace {

// The arguments as strace shows them, split at the top-level commas.
std::vector<std::string> split_args(const std::string& args) {
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const char ch = args[i];
    if (quoted) {
      part += ch;
      // The escaped character is taken along with its backslash, so \" does not end the string.
      if (ch == '\\' && i + 1 < args.size()) {
        part += args[++i];
      } else if (ch == '"') {
        quoted = false;
      }
      continue;
    }
    if (ch == '"') quoted = true;
    if (ch == '{' || ch == '[' || ch == '(') ++depth;
    if (ch == '}' || ch == ']' || ch == ')') --depth;
    // "3, {st_mode=S_IFREG|0644, st_size=136}, 0" gives three parts: the comma inside the braces
    // is at depth 1.
    if (ch == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
      if (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    part += ch;
  }
  // Empty arguments give no parts, but an empty text after a last comma still counts as one.
  if (!part.empty() || !parts.empty()) parts.push_back(part);
  return parts;
}

bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Which arguments of a call are descriptors.
std::vector<size_t> descriptor_args(const std::string& name) {
  // A call not named here has its first argument taken for a descriptor if it is a plain number.
  // One whose first number means something else must be listed, or comparable_calls rewrites that
  // number.
  static const std::set<std::string> kNone = {
      "access",          "mkdir",          "unlink", "rename", "link",       "getrandom",
      "rt_sigaction",    "rt_sigprocmask", "execve", "getpid", "geteuid",    "getuid",
      "getegid",         "getgid",         "umask",  "kill",   "exit_group", "nanosleep",
      "clock_nanosleep", "close_range",    "open",   "stat",   "lstat",      "statfs"};
  if (kNone.count(name) != 0) return {};
  if (name == "linkat" || name == "renameat" || name == "renameat2") return {0, 2};
  return {0};
}

// Only these results become descriptor names; a number from write or read is a byte count and must
// stay. F_DUPFD also finds F_DUPFD_CLOEXEC.
bool opens_a_descriptor(const TracedCall& call) {
  const std::string& name = call.name;
  if (name == "fcntl") return call.args.find("F_DUPFD") != std::string::npos;
  return name == "open" || name == "openat" || name == "openat2" || name == "dup" || name == "dup2" || name == "dup3" ||
         name == "socket" || name == "eventfd2";
}

}  // namespace

std::vector<std::string> comparable_calls(const std::vector<TracedCall>& calls, int from) {
  static const std::set<std::string> kLeftOut = {"brk", "mmap", "munmap", "mprotect", "madvise", "mremap", "futex"};
  static const std::regex kTemporary(R"(\.tavrix\.dat\.[A-Za-z0-9]{6})");
  // Nine hex digits or more count as an address; shorter values, such as 0x1000, are still
  // compared.
  static const std::regex kAddress(R"(0x[0-9a-f]{9,})");
  // Descriptor number as text -> "fdN"; the standard streams keep their numbers.
  std::map<std::string, std::string> names = {{"0", "0"}, {"1", "1"}, {"2", "2"}};
  // A close leaves its number in `names`; the next call that opens the same number gives it a new
  // name. With openat = 3, close(3), openat = 3, the lines show fd1, close(fd1), then fd2.
  int opened = 0;
  std::vector<std::string> lines;
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < calls.size(); ++i) {
    const TracedCall& call = calls[i];
    if (kLeftOut.count(call.name) != 0) continue;
    std::vector<std::string> args = split_args(call.args);
    // stdio's first look at a stream it is about to buffer comes wherever
    // the process's first line falls, before or in the commit.
    if ((call.name == "newfstatat" || call.name == "fstat") && !args.empty() &&
        (args[0] == "0" || args[0] == "1" || args[0] == "2")) {
      continue;
    }
    for (const size_t at : descriptor_args(call.name)) {
      if (at >= args.size() || !is_number(args[at])) continue;
      const auto known = names.find(args[at]);
      args[at] = known != names.end() ? known->second : "fd?";
    }
    if (call.name == "getrandom" && !args.empty()) args[0] = "...";
    // Console text is the program's to word; its lines are tested apart.
    const bool console = call.name == "write" && args.size() == 3 && (args[0] == "1" || args[0] == "2");
    if (console) args[1] = args[2] = "...";
    // What a handler was before, and the environment, are the process's own.
    if (call.name == "rt_sigaction" && args.size() > 2) args[2] = "...";
    if (call.name == "execve" && args.size() > 2) args[2] = "...";
    std::string result = console ? "..." : call.result;
    // Comes after the arguments are renamed, since they refer to descriptors as they stood before
    // this call. Just the leading digits are replaced, so text after the number is kept; a failed
    // open keeps its whole result and uses up no name.
    if (opens_a_descriptor(call) && call.returned_fd() >= 0) {
      const std::string number = std::to_string(call.returned_fd());
      names[number] = "fd" + std::to_string(++opened);
      result = names[number] + result.substr(number.size());
    }
    std::string line = call.name + "(";
    for (size_t k = 0; k < args.size(); ++k) line += (k == 0 ? "" : ", ") + args[k];
    line += ") = " + result;
    lines.push_back(std::regex_replace(std::regex_replace(line, kTemporary, ".tavrix.dat.XXXXXX"), kAddress, "0x..."));
  }
  return lines;
}

std::string calls_text(const std::vector<TracedCall>& calls, int from, int to) {
  std::string text;
  // A negative `to`, or one past the end, means up to the last call. The number before each line
  // is the index in `calls`, the same that find_call returns.
  if (to < 0 || to > static_cast<int>(calls.size())) to = static_cast<int>(calls.size());
  for (int i = from; i < to; ++i) {
    const TracedCall& c = calls[static_cast<size_t>(i)];
    text += std::to_string(i) + ": " + c.name + "(" + c.args + ") = " + c.result + "\n";
  }
  return text;
}

}  // namespace e2e
