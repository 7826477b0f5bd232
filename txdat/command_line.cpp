// txdat's shared command-line reading and its usage text.
#include "command_line.h"

#include <cctype>
#include <cstdio>

#include "tavrix_files.h"

namespace {

// One text serves two streams: usage_error prints it below a problem on standard error,
// print_usage prints it alone on standard output. The 15 s given for --touch is typed out here, so
// it has to change together with kDefaultTouchSeconds in doctor.cpp.
const char kUsage[] =
    "usage: txdat show [--json] [FILE]\n"
    "       txdat check [FILE]\n"
    "       txdat reset\n"
    "       txdat undo [FILE]\n"
    "       txdat fit --screen WxH [--threshold PIXELS] [--json] [FILE]\n"
    "       txdat doctor [--json] [--touch [SECONDS]] [FILE]\n"
    "FILE defaults to /etc/tavrix/tavrix.dat.\n"
    "Kivo, reset and undo keep the record they replace in FILE.previous; undo\n"
    "puts it back (and keeps the one it replaces, so a second undo goes forward).\n"
    "show prints the record and exits 1 when it is damaged (short, or its CRC does\n"
    "not match); fit exits 1 when it names a likely mis-touch, numbering the\n"
    "targets in the order they were touched (target 1 is the first shown).\n"
    "doctor checks, changing nothing, whether a calibration would work and which\n"
    "monitor it would cover; --touch also raises CalibStart and waits (15 s by\n"
    "default) for one touch, to see whether the driver writes its sample.\n";

}  // namespace

int usage_error(const char* problem) {
  fprintf(stderr, "txdat: %s\n%s", problem, kUsage);
  return kExitCannotRun;
}

void print_usage() { fputs(kUsage, stdout); }

namespace {

// The options and the files of a command line; returns "" or the first problem.
std::string read_options(const std::vector<std::string>& args, const std::vector<KnownOption>& known,
                         const TakeOption& take, std::vector<std::string>* files) {
  // Counted by index because an option that takes a value moves i past it. The first problem ends
  // the reading, when earlier options have already gone to `take`.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const KnownOption* match = nullptr;
    for (const KnownOption& option : known) {
      if (arg == option.name) match = &option;
    }
    if (match == nullptr) {
      // Only a leading "--" makes an unknown argument an error; anything else, "-x" included,
      // counts as a file.
      if (arg.rfind("--", 0) == 0) return "unknown option " + arg;
      files->push_back(arg);
      continue;
    }
    std::string value;
    switch (match->takes) {
      case Takes::kNothing:
        break;
      case Takes::kValue:
        // The next argument is the value whatever it looks like, even one starting with "--"; only
        // the end of the line leaves the option without one.
        if (i + 1 == args.size()) return arg + " needs a value";
        value = args[++i];
        break;
      // Only the first character is tested: "--touch 20 a.dat" gives the value "20" and the file
      // a.dat, while "--touch a.dat" leaves the value empty.
      case Takes::kValueIfNumberNext:
        // Anything but a number is the next argument in its own right.
        if (i + 1 < args.size() && !args[i + 1].empty() && isdigit(static_cast<unsigned char>(args[i + 1][0])))
          value = args[++i];
        break;
    }
    const std::string problem = take(arg, value);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace

bool read_command_line(const std::vector<std::string>& args, const char* command, const std::vector<KnownOption>& known,
                       const TakeOption& take, std::string* path, const CheckOptions& complete) {
  std::vector<std::string> files;
  std::string problem = read_options(args, known, take, &files);
  // `complete` may be empty, and is asked only when every option was read without a problem, so it
  // never judges half-read options. One problem is reported per run, and *path is written only on
  // success.
  if (problem.empty() && complete) problem = complete();
  if (problem.empty() && files.size() > 1) problem = std::string(command) + " takes one file";
  if (!problem.empty()) {
    usage_error(problem.c_str());
    return false;
  }
  *path = files.empty() ? tavrix::kDefaultSettings : files[0];
  return true;
}
