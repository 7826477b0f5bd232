// tx-simdriver's command line as a user meets it: help, wrong options, and
// the errors that stop it before it watches anything.
#include <gtest/gtest.h>

#include <vector>

#include "child.h"
#include "files.h"

namespace {

struct ProgramRun {
  std::vector<std::string> args;
  std::string display;  // the DISPLAY it is given; empty: none
  int status;
  std::string out_prefix;
  std::string err;  // exact; "@" stands for the temporary directory
};

std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

TEST(SimdriverProgram, AnswersItsCommandLine) {
  const std::vector<ProgramRun> runs = {
      {{"--help"}, "", 0, "usage: tx-simdriver [OPTION]...\n", ""},
      {{"--bogus"}, "", 2, "",
       "tx-simdriver: unknown option '--bogus'\nTry 'tx-simdriver --help' for more information.\n"},
      {{"--rotate", "45"}, "", 2, "",
       "tx-simdriver: invalid value '45' for --rotate (expected 0, 90, 180 or 270)\n"
       "Try 'tx-simdriver --help' for more information.\n"},
      {{"--display", ":65123", "-o", "@/CalibData"}, "", 1, "",
       "tx-simdriver: cannot open display :65123\n"},
      {{"-o", "@/CalibData"}, ":65124", 1, "", "tx-simdriver: cannot open display :65124\n"},
      {{"-o", "@/CalibData"}, "", 1, "",
       "tx-simdriver: cannot open display (none: DISPLAY is not set)\n"},
      {{"-o", "@/a/b/CalibData", "--display", ":65123"}, "", 1, "",
       "tx-simdriver: cannot create @/a/b: No such file or directory\n"},
  };
  for (const ProgramRun& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    TempDir dir;
    std::vector<std::string> argv = {TX_SIMDRIVER};
    for (const std::string& a : run.args) argv.push_back(with_dir(a, dir.path()));
    Child program(argv, run.display, dir / "out", dir / "err");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(Millis(10000)), run.status);
    const std::string out = read_file(dir / "out").value_or("");
    EXPECT_EQ(out.substr(0, run.out_prefix.size()), run.out_prefix);
    if (run.out_prefix.empty()) {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(read_file(dir / "err").value_or(""), with_dir(run.err, dir.path()));
    EXPECT_FALSE(exists(dir / "CalibData"));
  }
}

}  // namespace
