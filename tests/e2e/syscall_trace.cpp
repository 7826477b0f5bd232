// Reading strace -f output: one line a call, "PID name(args) = result", with
// the halves of a call that another process interrupted put back together.
#include "syscall_trace.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

namespace e2e {

int TracedCall::returned_fd() const {
  if (result.empty() || result[0] < '0' || result[0] > '9') return -1;
  return std::atoi(result.c_str());
}

int TracedCall::first_fd() const {
  if (args.empty() || args[0] < '0' || args[0] > '9') return -1;
  return std::atoi(args.c_str());
}

bool TracedCall::names(const std::string& file) const { return args.find("\"" + file + "\"") != std::string::npos; }

namespace {

// "name(args) = result", after the pid; a call that never returned ends in "= ?".
bool split_call(const std::string& text, TracedCall* call) {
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
    if (call.name == "execve" && calls.size() > 1) break;
  }
  return calls;
}

std::vector<std::string> strace_wrapper(const std::string& trace_path, const std::string& inject) {
  std::vector<std::string> argv{"strace", "-f", "-qq", "-s", "48", "-o", trace_path};
  if (!inject.empty()) {
    argv.push_back("-e");
    argv.push_back("inject=" + inject);
  }
  return argv;
}

std::string aimed_at(const TracedCall& call, const std::string& action) {
  return call.name + ":" + action + ":when=" + std::to_string(call.occurrence);
}

int find_call(const std::vector<TracedCall>& calls, const std::function<bool(const TracedCall&)>& wanted, int from) {
  for (int i = from; i < static_cast<int>(calls.size()); ++i) {
    if (wanted(calls[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

std::string calls_text(const std::vector<TracedCall>& calls, int from, int to) {
  std::string text;
  if (to < 0 || to > static_cast<int>(calls.size())) to = static_cast<int>(calls.size());
  for (int i = from; i < to; ++i) {
    const TracedCall& c = calls[static_cast<size_t>(i)];
    text += std::to_string(i) + ": " + c.name + "(" + c.args + ") = " + c.result + "\n";
  }
  return text;
}

}  // namespace e2e
