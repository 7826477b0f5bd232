// What a user of Kivo expects, worked out independently of the program (target
// positions, record order, the stored record), and the fixture that runs the
// shipped binary on a private X server with a driver stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

struct Point {
  int x = 0, y = 0;
};

// The targets in the order they are shown: a grid with a margin of a fiftieth
// of the area, rows from the top, every second row from right to left.
std::vector<Point> shown_targets(int count, int width = kScreenWidth, int height = kScreenHeight);

// The record slot of the target shown at `shown`: row-major for the 9, 16 and
// 25 point grids, clockwise from the top-left corner for 4 points.
int record_slot(int count, int shown);

struct Sample {
  long x = 0, y = 0, aux = 0;
};

// A distinct raw sample per shown target; the last one carries `last_aux`.
std::vector<Sample> distinct_samples(int count, long last_aux);

inline constexpr size_t kRecordSize = 136;
inline constexpr char kTavrixDir[] = "/etc/tavrix";
inline constexpr char kDefaultSettings[] = "/etc/tavrix/tavrix.dat";
// The copy txdat undo goes back to.
inline constexpr char kPreviousSettings[] = "/etc/tavrix/tavrix.dat.previous";
inline constexpr char kCalibStart[] = "/etc/tavrix/CalibStart";
inline constexpr char kCalibOk[] = "/etc/tavrix/CalibOK";
inline constexpr char kSettingChange[] = "/etc/tavrix/SettingChange";
inline constexpr char kCalibData[] = "/etc/tavrix/CalibData";
inline constexpr char kUpdateTool[] = "/usr/sbin/tx-update";
inline constexpr char kRootRunLock[] = "/run/kivo.lock";

// A stored 25-point record whose every field holds a recognisable value and
// whose seal is stale, so a fresh one shows.
std::string recognisable_record();
// What the record must become after a calibration with these samples.
std::string calibrated_record(std::string before, int count, const std::vector<Sample>& samples);
uint16_t le16_at(const std::string& record, size_t offset);
uint32_t le32_at(const std::string& record, size_t offset);
// The fields of a record, one per line, for readable failure messages.
std::string describe_record(const std::string& record);
// The same for the record in a file; "(missing)" when there is none.
std::string describe_file(const std::string& path);

// What a finished calibration leaves: the settings file holding exactly
// `expected` with its mode kept and no temporary file beside it, and the three
// flags holding "OK" (CalibOK and SettingChange writable by all).
void expect_committed(const std::string& settings, const std::string& expected, int settings_mode);

// The same record with a seal that matches it, as a sound settings file holds it.
std::string sealed_record(std::string record);

// What Kivo prints when the touch of target `target` (1-based, in touch order)
// brought no new sample from the driver, and when the third such touch in a
// row ends the run.
std::string ask_again_line(int target);
std::string three_refusals_line(int target);

// A program built beside Kivo (txdat, tx-simdriver).
std::string program_beside_kivo(const char* name);

// A real user without rights here, who plants files in a shared directory.
inline constexpr uid_t kNobody = 65534;

// What lstat and a read show of a path, in one line: kind, mode, owner, inode,
// link count, modification time, and the content's size and hash (a link's
// target instead), so that "unchanged" compares every part and a failure says
// which one moved.
std::string file_state(const std::string& path);

// Names of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> names_in(const std::string& dir);

// Every entry of a directory with its file_state, one a line.
std::string states_in(const std::string& dir);

// A symbolic link at `at` to `target`, owned by kNobody as if that user planted it.
void plant_foreign_link(const char* target, const char* at);

// Takes the run lock as another calibration holds it; the descriptor holds
// it until closed. -1 when it cannot be taken.
int hold_run_lock();
// The same for the lock a root run takes first, /run/kivo.lock.
int hold_roots_run_lock();

// Where the stand-in update tool of recording_tool() writes its arguments.
inline constexpr char kToolRecord[] = "/etc/kivo-e2e/tool-record";
// A stand-in /usr/sbin/tx-update that records its arguments and exits 0.
std::string recording_tool();

// Marks every descriptor of the test process above 2 close-on-exec, so a
// child starts with the three standard streams and nothing the test holds.
void keep_descriptors_from_children();

// Names the instances of a table-driven test after their row.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

class KivoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Each of these fails the test (fatally) when its server does not come up.
  void start_x();
  void start_window_manager();

  // Starts build/Kivo with the arguments on the private X server.
  void launch(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {});
  // launch() with a program in front of Kivo (strace, a shell that closes a
  // stream): `wrapper` first, then Kivo and its arguments.
  void launch_under(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});
  // Kivo's own process when the wrapper of launch_under forks it (strace); -1
  // when none has started within the bound.
  pid_t wrapped_kivo_pid(Millis timeout = Millis(5000));
  Finished finish_kivo(Millis timeout = Millis(10000));

  // Waits until the mark rests at the target: the cross is there and the
  // mark has begun to pulse, so no glide is running any more.
  bool wait_resting(const Point& target, Millis timeout = Millis(8000));
  // Waits until the first frame shows the first target.
  bool wait_first_frame(const Point& first);
  // Kivo's mapped client window, or 0 when none appears within 5 s.
  Window wait_kivo_window();
  // The default settings file, holding `bytes`, in a fresh driver directory.
  void store_default_settings(const std::string& bytes);

  // One touch as the driver and the X server see it: the sample first, then
  // the click at the target.
  void touch(const Point& target, const Sample& sample);
  // Touches every target in order, each once the mark rests there.
  void touch_all(const std::vector<Point>& targets, const std::vector<Sample>& samples);
  // A touch Kivo must refuse for want of a new sample: the click at `target`
  // (number `number`, 1-based) with CalibData as it is, then Kivo asking for it
  // again for the `times`-th time, the mark resting there still and a line on
  // the screen.
  void touch_refused(const Point& target, int number, int times);

  // What Kivo has written on its standard output so far.
  std::string kivo_output() const;
  // Waits until `line` stands on a line of its own in Kivo's standard output
  // at least `times` times.
  bool wait_kivo_says(const std::string& line, int times = 1, Millis timeout = Millis(5000));

  Display* display() const { return x_->display(); }
  const std::string& display_name() const { return x_->name(); }
  const std::string& scratch() const { return system_->scratch(); }
  // Kivo's standard output and error are this with ".out" and ".err".
  std::string kivo_log_stem() const;

  // The Kivo that launch() starts: build/Kivo unless a test puts a copy elsewhere.
  std::string kivo_program_ = kKivo;

  std::unique_ptr<PrivateSystem> system_;
  std::unique_ptr<XServer> x_;
  std::unique_ptr<Child> wm_;
  std::unique_ptr<Child> kivo_;
};

}  // namespace e2e
