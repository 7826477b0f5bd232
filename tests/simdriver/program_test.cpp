// tx-simdriver's command line as a user meets it: help, wrong options, and
// the errors that stop it before it watches anything.
#include <gtest/gtest.h>

#include <vector>

#include "child.h"
#include "files.h"
#include "kivo_version.h"
#include "options.h"

namespace {

// One run of the real program: how it is started and what it must leave behind. The exit status
// and the error output are compared exactly, standard output just by its beginning, except that an
// empty out_prefix demands no output at all.
struct ProgramRun {
  std::vector<std::string> args;
  std::string display;  // the DISPLAY it is given; empty: none
  int status;
  std::string out_prefix;
  std::string err;  // exact; "@" stands for the temporary directory
};

std::string with_dir(std::string text, const std::string& dir) {
  // The search resumes behind the inserted path, so an "@" inside the directory's own name is not
  // replaced again and the loop ends. With "/tmp/d", "@/a/b" becomes "/tmp/d/a/b" and the search
  // goes on from index 6.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

TEST(SimdriverProgram, AnswersItsCommandLine) {
  // Status 0 goes with help and version, 2 with a refused command line, which also prints the
  // synopsis, and 1 with a start that fails. Rows that have both a missing parent directory and an
  // unreachable display expect the directory's message, so the directory has to be dealt with
  // before the display is opened. The rows rely on no X server answering at displays 65123 to
  // 65125.
  const std::vector<ProgramRun> runs = {
      {{"--help"}, "", 0, std::string(simdriver_synopsis) + simdriver_help, ""},
      {{"-h", "-o", "@/CalibData"}, "", 0, std::string(simdriver_synopsis) + simdriver_help, ""},
      {{"--version"}, "", 0, std::string("tx-simdriver (Kivo) ") + kKivoVersion + "\n", ""},
      {{"--bogus"}, "", 2, "", std::string("tx-simdriver: unknown option '--bogus'\n") + simdriver_synopsis},
      {{"--rotate", "45"},
       "",
       2,
       "",
       std::string("tx-simdriver: invalid value '45' for --rotate (expected 0, 90, 180 or 270)\n") +
           simdriver_synopsis},
      {{"--rotate=45"},
       "",
       2,
       "",
       std::string("tx-simdriver: invalid value '45' for --rotate (expected 0, 90, 180 or 270)\n") +
           simdriver_synopsis},
      {{"--noise", "inf"},
       "",
       2,
       "",
       std::string("tx-simdriver: invalid value 'inf' for --noise (expected a number of pixels, 0 or more)\n") +
           simdriver_synopsis},
      {{"CalibData"}, "", 2, "", std::string("tx-simdriver: unexpected argument 'CalibData'\n") + simdriver_synopsis},
      {{"--display", ":65123", "-o", "@/CalibData"}, "", 1, "", "tx-simdriver: cannot open display :65123\n"},
      {{"-o", "@/CalibData"}, ":65124", 1, "", "tx-simdriver: cannot open display :65124\n"},
      {{"-o", "@/CalibData"}, "", 1, "", "tx-simdriver: cannot open display (none: DISPLAY is not set)\n"},
      {{"-o", "@/a/b/CalibData", "--display", ":65123"},
       "",
       1,
       "",
       "tx-simdriver: cannot create @/a/b: No such file or directory\n"},
      // Both spellings of a value, and a short option's value attached.
      {{"--display=:65125", "--output=@/CalibData"}, "", 1, "", "tx-simdriver: cannot open display :65125\n"},
      {{"--output=@/a/b/CalibData", "--display=:65123"},
       "",
       1,
       "",
       "tx-simdriver: cannot create @/a/b: No such file or directory\n"},
      {{"-o@/a/c/CalibData", "--display", ":65123"},
       "",
       1,
       "",
       "tx-simdriver: cannot create @/a/c: No such file or directory\n"},
  };
  for (const ProgramRun& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    // A new directory for each run, so that output or a sample file from one row cannot be
    // mistaken for the next row's.
    TempDir dir;
    std::vector<std::string> argv = {TX_SIMDRIVER};
    for (const std::string& a : run.args) argv.push_back(with_dir(a, dir.path()));
    Child program(argv, run.display, dir / "out", dir / "err");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(Millis(10000)), run.status);
    // A file that cannot be read counts as empty here, which makes the rows that expect output
    // fail and not crash.
    const std::string out = read_file(dir / "out").value_or("");
    EXPECT_EQ(out.substr(0, run.out_prefix.size()), run.out_prefix);
    // An empty prefix matches any output in the check above, so silence needs a check of its own.
    if (run.out_prefix.empty()) {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(read_file(dir / "err").value_or(""), with_dir(run.err, dir.path()));
    // No row may leave a sample file, not even those whose directory exists and where opening the
    // display is what fails.
    EXPECT_FALSE(exists(dir / "CalibData"));
  }
}

}  // namespace
