// The simulator's sample file: what it holds, that the driver files' reader takes it,
// and that a reader never sees a half-written sample.
#include "sample_file.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver_root.h"
#include "files.h"
#include "sample_reader.h"
#include "tavrix_files.h"

namespace {

// Judges the sample writer by what it leaves on disk: file contents, mode, directory entries and
// the reason given on failure. entries() lists a directory without "." and ".."; it returns
// nothing when the directory can't be opened, and keeps readdir's order, so a test expecting
// several names would have to sort them. One test runs the writer against a reading thread, the
// others are sequential.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST(WriteSample, EachSampleReplacesTheWholeFile) {
  TempDir dir;
  const std::string path = dir / "CalibData";
  std::string why;
  struct Row {
    int32_t x, y, aux;
    const char* text;
  };
  // Long then short: a writer that did not truncate would leave a tail.
  const Row rows[] = {{65535, 65535, 3, "65535 65535 3\n"}, {1, 2, 0, "1 2 0\n"},
                      {4095, 1, 7, "4095 1 7\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(write_sample(path, row.x, row.y, row.aux, &why)) << why;
    EXPECT_EQ(read_file(path), row.text);
    // Checked after every write, so a replacement that changed the mode would show.
    EXPECT_EQ(file_mode(path), 0644);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"CalibData"});  // no temporary left
  }
}

TEST(WriteSample, TheSampleReaderTakesTheSample) {
  DriverRoot root;
  std::string why;
  // read_sample takes no path, so the sample has to be written where system_path places
  // kCalibData.
  ASSERT_TRUE(write_sample(tavrix::system_path(tavrix::kCalibData), 1234, 567, 2, &why)) << why;
  const tavrix::SampleRead sample = tavrix::read_sample();
  EXPECT_TRUE(sample.valid);
  EXPECT_EQ(sample.x, 1234);
  EXPECT_EQ(sample.y, 567);
  EXPECT_TRUE(sample.has_aux);
  EXPECT_EQ(sample.aux, 2);
  EXPECT_EQ(sample.ends, 0);
}

TEST(WriteSample, AReaderSeesOneWholeSampleOrTheOther) {
  TempDir dir;
  const std::string path = dir / "CalibData";
  const std::string wide = "65535 65535 3\n", narrow = "1 1 0\n";
  std::string why;
  // The file must exist before the reader starts, since a missing file counts as torn.
  ASSERT_TRUE(write_sample(path, 1, 1, 0, &why)) << why;

  std::atomic<bool> done{false};
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done.load()) {
      const auto text = read_file(path);
      // The two samples differ in length and digits, so a cut or mixed text equals neither. Five
      // examples are kept at most.
      if (text != wide && text != narrow && torn.size() < 5) torn.push_back(text.value_or("(missing)"));
    }
  });
  for (int i = 0; i < 3000; ++i) {
    const bool ok = i % 2 == 0 ? write_sample(path, 65535, 65535, 3, &why)
                               : write_sample(path, 1, 1, 0, &why);
    // Breaks instead of asserting: returning before join would destroy a running thread and
    // terminate the program.
    if (!ok) break;
  }
  done = true;
  // Only after the join may this thread read torn, which has no lock.
  reader.join();
  EXPECT_EQ(why, "");
  EXPECT_EQ(torn, std::vector<std::string>{});
}

TEST(WriteSample, AMissingDirectoryIsReportedAndNothingIsCreated) {
  TempDir dir;
  std::string why;
  // Creating the directory is left to ensure_sample_directory.
  EXPECT_FALSE(write_sample(dir / "absent/CalibData", 1, 1, 0, &why));
  EXPECT_NE(why.find(dir / "absent"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
  EXPECT_FALSE(exists(dir / "absent"));
}

TEST(WriteSample, ADirectoryInTheWayIsReportedAndLeftAlone) {
  TempDir dir;
  make_dirs(dir / "CalibData");
  std::string why;
  EXPECT_FALSE(write_sample(dir / "CalibData", 1, 1, 0, &why));
  EXPECT_NE(why.find("cannot replace " + (dir / "CalibData")), std::string::npos) << why;
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"CalibData"});
}

TEST(EnsureSampleDirectory, CreatesOneMissingLevelOnly) {
  TempDir dir;
  std::string why;
  EXPECT_TRUE(ensure_sample_directory(dir / "tavrix/CalibData", &why)) << why;
  EXPECT_TRUE(exists(dir / "tavrix"));
  EXPECT_TRUE(ensure_sample_directory(dir / "tavrix/CalibData", &why)) << why;  // already there

  // Refused because a is missing as well as a/b.
  EXPECT_FALSE(ensure_sample_directory(dir / "a/b/CalibData", &why));
  EXPECT_NE(why.find("cannot create " + (dir / "a/b")), std::string::npos) << why;

  ASSERT_TRUE(write_file(dir / "plain", ""));
  EXPECT_FALSE(ensure_sample_directory(dir / "plain/CalibData", &why));
  EXPECT_EQ(why, (dir / "plain") + " is not a directory");
}

}  // namespace
