// The user's expectations of a calibration run and the fixture that drives
// build/Kivo through them.
#include "kivo_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

namespace e2e {

// Margins use integer division, and a count other than 4, 9, 16 or 25 gives an empty list, which
// touch_all must not be handed because it reads the first target. For 9 targets on 1000 x 500 the
// margins are 20 and 10, so the columns are 20, 500, 980 and the rows 10, 250, 490.
std::vector<Point> shown_targets(int count, int width, int height) {
  const int mx = width / 50, my = height / 50;
  std::vector<int> columns, rows;
  switch (count) {
    case 4:
      columns = {mx, width - mx};
      rows = {my, height - my};
      break;
    case 9:
      columns = {mx, width / 2, width - mx};
      rows = {my, height / 2, height - my};
      break;
    case 16:
      // Inner lines step by 32 percent of the full size, since 96 percent lies between the
      // margins. The last one is taken from the far edge, so truncation never moves it: a width of
      // 1366 gives 27, 464, 901, 1339.
      columns = {mx, mx + 32 * width / 100, mx + 64 * width / 100, width - mx};
      rows = {my, my + 32 * height / 100, my + 64 * height / 100, height - my};
      break;
    case 25:
      columns = {mx, mx + 24 * width / 100, mx + 48 * width / 100, mx + 72 * width / 100,
                 width - mx};
      rows = {my, my + 24 * height / 100, my + 48 * height / 100, my + 72 * height / 100,
              height - my};
      break;
    default:
      return {};
  }
  std::vector<Point> targets;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t i = 0; i < columns.size(); ++i) {
      // Odd rows run backwards: with three columns, r = 1 and i = 0 pick column 2, so the fourth
      // target shown is the right end of the middle row.
      const size_t c = (r % 2 == 0) ? i : columns.size() - 1 - i;
      targets.push_back({columns[c], rows[r]});
    }
  }
  return targets;
}

// Undoes the back-and-forth order of shown_targets. For 9 points, shown 3 is row 1, column 3 - 1 -
// 0 = 2, hence slot 5, and shown 5 lands in slot 3. Four points are stored as shown. Other counts
// must be non-zero perfect squares, or the row arithmetic has no meaning.
int record_slot(int count, int shown) {
  if (count == 4) return shown;
  const int n = static_cast<int>(std::lround(std::sqrt(count)));
  const int row = shown / n;
  const int column = (row % 2 == 0) ? shown % n : n - 1 - shown % n;
  return row * n + column;
}

// The count must be at least 1, because the last sample is changed after the loop. Up to 25
// samples x stays at or below 3424 and y starts at 4000, so swapped axes show as clearly as
// swapped slots.
std::vector<Sample> distinct_samples(int count, long last_aux) {
  std::vector<Sample> samples;
  for (int k = 0; k < count; ++k) samples.push_back({1000 + 101 * k, 4000 + 203 * k, 1});
  samples.back().aux = last_aux;
  return samples;
}

namespace {

// Writes the low byte first, whatever the host's byte order. The string must already reach past
// the offset, since indexing does not grow it.
void put16(std::string& record, size_t offset, uint32_t value) {
  record[offset] = static_cast<char>(value & 0xff);
  record[offset + 1] = static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& record, size_t offset, uint32_t value) {
  put16(record, offset, value & 0xffff);
  put16(record, offset + 2, value >> 16);
}

}  // namespace

// Each byte goes through uint8_t because plain char may be signed: 0xa0 would otherwise widen to a
// negative number and overwrite the high byte.
uint16_t le16_at(const std::string& record, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(record[offset]) |
                               (static_cast<uint8_t>(record[offset + 1]) << 8));
}

// The upper half is widened before the shift; as a promoted int, a value with its top bit set
// would not fit.
uint32_t le32_at(const std::string& record, size_t offset) {
  return le16_at(record, offset) | (static_cast<uint32_t>(le16_at(record, offset + 2)) << 16);
}

// Spells out the layout the other helpers rely on: point count at 0, aux code at 1, ten setting
// bytes from 2, 25 points of two 16-bit values from 12, ten setting words from 112 and the seal at
// 132. Each group has its own value range, so a misplaced field can be recognised by its number.
std::string recognisable_record() {
  std::string record(kRecordSize, '\0');
  record[0] = 25;
  record[1] = 2;
  for (int i = 0; i < 10; ++i) record[2 + i] = static_cast<char>(0xa0 + i);
  for (int i = 0; i < 25; ++i) {
    put16(record, 12 + 4 * i, 0x1100 + i);
    put16(record, 14 + 4 * i, 0x2200 + i);
  }
  for (int j = 0; j < 10; ++j) put16(record, 112 + 2 * j, 0xb000 + 0x11 * j);
  put32(record, 132, 0xdeadbeef);
  return record;
}

// Works on a copy of the earlier record, so whatever a calibration does not set carries over: the
// setting bytes and words, and for 9 points also slots 9 to 24. There must be at least as many
// samples as points.
std::string calibrated_record(std::string record, int count, const std::vector<Sample>& samples) {
  record[0] = static_cast<char>(count);
  const long aux = samples.back().aux;
  // Only the last sample's aux counts, and only 0 to 3 is stored: 3 stays 3, while 7 or -1 becomes
  // 0.
  record[1] = static_cast<char>(aux >= 0 && aux <= 3 ? aux : 0);
  for (int shown = 0; shown < count; ++shown) {
    const size_t offset = 12 + 4 * static_cast<size_t>(record_slot(count, shown));
    // Coordinates keep their low 16 bits, so 65537 is stored as 1 and -1 as 65535.
    put16(record, offset, static_cast<uint32_t>(samples[shown].x) & 0xffff);
    put16(record, offset + 2, static_cast<uint32_t>(samples[shown].y) & 0xffff);
  }
  // Sealing comes last because the seal covers the bytes just changed.
  return sealed_record(record);
}

// wait_kivo_says compares whole lines, so this text must match Kivo's output to the character.
std::string ask_again_line(int target) {
  return "[Kivo] no new touch data from the driver for target " + std::to_string(target) + ": touch it again";
}

std::string three_refusals_line(int target) {
  return "[Kivo] Calibration not saved: no new touch data from the driver for target " + std::to_string(target) +
         " after 3 touches";
}

// A record of the wrong size is described by its length alone, which keeps the fixed offsets below
// within the string. Bytes are cast to int so that they print as numbers, not characters.
std::string describe_record(const std::string& record) {
  if (record.size() != kRecordSize) return "(" + std::to_string(record.size()) + " bytes)";
  std::ostringstream text;
  text << "point_mode " << int(uint8_t(record[0])) << ", aux_code " << int(uint8_t(record[1]))
       << "\nsetting_bytes";
  for (int i = 0; i < 10; ++i) text << " " << int(uint8_t(record[2 + i]));
  text << "\npoints";
  for (int i = 0; i < 25; ++i) {
    text << " (" << le16_at(record, 12 + 4 * i) << "," << le16_at(record, 14 + 4 * i) << ")";
  }
  text << "\nsetting_words";
  for (int j = 0; j < 10; ++j) text << " " << le16_at(record, 112 + 2 * j);
  char seal[16];
  snprintf(seal, sizeof seal, "%08x", le32_at(record, 132));
  text << "\ncrc " << seal << "\n";
  return text.str();
}

std::string describe_file(const std::string& path) {
  const std::optional<std::string> bytes = read_file(path);
  return bytes ? describe_record(*bytes) : "(missing)";
}

// Covers the first 132 bytes and leaves the old seal out, so sealing a record twice changes
// nothing. The record must have its full size already.
std::string sealed_record(std::string record) {
  // zlib as the independent judge of the seal.
  const uLong seal = crc32(0L, reinterpret_cast<const Bytef*>(record.data()), 132);
  put32(record, 132, static_cast<uint32_t>(seal));
  return record;
}

std::string file_state(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, not what it points to. Any failure reads as missing, not just
  // an absent file.
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  std::ostringstream text;
  char mode[8];
  // The mask keeps the setuid, setgid and sticky bits, so a setuid program shows as 4755.
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const char* kind = S_ISLNK(st.st_mode)   ? "link"
                     : S_ISREG(st.st_mode) ? "file"
                     : S_ISDIR(st.st_mode) ? "directory"
                                           : "special";
  char modified[32];
  // Nanoseconds are padded to nine digits, so a rewrite within the same second still shows.
  snprintf(modified, sizeof modified, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
           st.st_mtim.tv_nsec);
  text << kind << " " << mode << " uid " << st.st_uid << " gid " << st.st_gid << " inode "
       << st.st_ino << " links " << st.st_nlink << " modified " << modified;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX + 1];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink(path.c_str(), target, PATH_MAX);
    text << " -> " << (n >= 0 ? std::string(target, static_cast<size_t>(n)) : "?");
  } else if (S_ISREG(st.st_mode)) {
    // Not a CRC-32: over a record that ends in its own CRC-32 every one gives
    // the same residue, so two sealed records would look alike.
    const std::string bytes = read_file(path).value_or("");
    // std::hash is only sure to repeat within one run of the program, so compare these states
    // within a run and never store them.
    text << ", " << bytes.size() << " bytes, hash " << std::hex << std::hash<std::string>{}(bytes) << std::dec;
  }
  return text.str();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a directory that cannot be opened yields no entries instead of an
  // exception. The order of entries is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string states_in(const std::string& dir) {
  std::string text;
  for (const std::string& name : names_in(dir)) text += name + ": " + file_state(dir + "/" + name) + "\n";
  return text;
}

std::string program_beside_kivo(const char* name) {
  const std::string kivo = kKivo;
  // Keeps everything up to the last slash. Without a slash, rfind's npos plus 1 wraps to 0 and the
  // bare name is returned.
  return kivo.substr(0, kivo.rfind('/') + 1) + name;
}

void plant_foreign_link(const char* target, const char* at) {
  ASSERT_EQ(symlink(target, at), 0) << at;
  // lchown changes the owner of the link; chown would follow it and change the target.
  ASSERT_EQ(lchown(at, kNobody, kNobody), 0) << at;
}

int hold_run_lock() { return hold_write_lock("/etc/tavrix/kivo.lock"); }

int hold_roots_run_lock() { return hold_write_lock(kRootRunLock); }

// The redirection truncates the record, so it holds the latest call only, with the arguments
// joined by spaces.
std::string recording_tool() { return std::string("#!/bin/sh\necho \"$@\" > ") + kToolRecord + "\nexit 0\n"; }

void keep_descriptors_from_children() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    // The entries "." and ".." convert to 0 and drop out with the standard streams. The listing's
    // own descriptor is skipped because closedir ends it.
    const int fd = atoi(entry->d_name);
    if (fd > 2 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(fds);
}

void expect_committed(const std::string& settings, const std::string& expected, int settings_mode) {
  // Field by field, which covers every byte and reads well when it fails.
  EXPECT_EQ(describe_file(settings), describe_record(expected));
  EXPECT_EQ(file_mode(settings), settings_mode);
  const std::filesystem::path folder = std::filesystem::path(settings).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Leftovers are recognised by a leading dot, since the flags and the previous record may
    // rightly lie in the same folder.
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name[0] != '.') << "left behind beside the settings: " << name;
  }
  for (const char* flag : {kCalibStart, kCalibOk, kSettingChange}) {
    // read_file gives an optional, so a missing flag compares unequal and fails here without
    // stopping the remaining checks.
    EXPECT_EQ(read_file(flag), "OK") << flag;
  }
  EXPECT_EQ(file_mode(kCalibOk), 0666);
  EXPECT_EQ(file_mode(kSettingChange), 0666);
}

void KivoTest::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  std::string why;
  system_ = PrivateSystem::enter(&why);
  ASSERT_TRUE(system_) << why;
}

// The screenshot needs the X server, so it comes before the resets. Kivo and the window manager go
// before the server they are connected to, and system_, which provides the scratch directory, goes
// last. A test may fail before start_x, hence the check of x_.
void KivoTest::TearDown() {
  if (HasFailure() && x_) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string shot =
        save_screenshot(display(), std::string(info->test_suite_name()) + "." + info->name());
    if (!shot.empty()) std::fprintf(stderr, "screen at the failure: %s\n", shot.c_str());
  }
  kivo_.reset();
  wm_.reset();
  x_.reset();
  system_.reset();
}

void KivoTest::start_x() {
  std::string why;
  x_ = XServer::start(scratch(), &why);
  ASSERT_TRUE(x_) << why;
}

// Dereferences x_, so start_x must have succeeded first.
void KivoTest::start_window_manager() {
  std::string why;
  wm_ = start_openbox(*x_, scratch(), &why);
  ASSERT_TRUE(wm_) << why;
}

void KivoTest::launch(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  launch_under({}, args, env);
}

void KivoTest::launch_under(const std::vector<std::string>& wrapper,
                            const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(kivo_program_);
  argv.insert(argv.end(), args.begin(), args.end());
  // A suite run through sudo must not make every Kivo a run for another user.
  std::map<std::string, std::string> full_env{
      {"DISPLAY", x_ ? x_->name() : ""}, {"NO_AT_BRIDGE", "1"}, {"PKEXEC_UID", ""}, {"SUDO_UID", ""}};
  // The caller's values go in last and override the defaults, so a test can still set PKEXEC_UID
  // or SUDO_UID itself.
  for (const auto& [key, value] : env) full_env[key] = value;
  // The new process starts before an earlier Child is destroyed, and both use the same log stem,
  // so finish one run before launching the next.
  kivo_ = std::make_unique<Child>(argv, full_env, kivo_log_stem());
}

std::string KivoTest::kivo_log_stem() const { return scratch() + "/kivo"; }

std::string KivoTest::kivo_output() const { return read_file(kivo_log_stem() + ".out").value_or(""); }

// Each poll reads the whole output again and counts from Kivo's start, so a second occurrence
// needs times = 2. A line must match entirely; a part of one does not count.
bool KivoTest::wait_kivo_says(const std::string& line, int times, Millis timeout) {
  return wait_until(
      [&] {
        int seen = 0;
        std::istringstream lines(kivo_output());
        for (std::string said; std::getline(lines, said);) seen += said == line;
        return seen >= times;
      },
      timeout);
}

pid_t KivoTest::wrapped_kivo_pid(Millis timeout) { return wait_forked_program(kivo_->pid(), "Kivo", timeout); }

Finished KivoTest::finish_kivo(Millis timeout) { return kivo_->finish(timeout); }

bool KivoTest::wait_resting(const Point& target, Millis timeout) {
  return wait_until(
      [&] {
        const MarkView view = view_mark(display(), target.x, target.y);
        return view.cross && !view.full_size;
      },
      timeout);
}

bool KivoTest::wait_first_frame(const Point& first) {
  return wait_until([&] { return view_mark(display(), first.x, first.y).cross; }, Millis(15000));
}

// The wait's result is not needed, as window is still 0 after a timeout. The search uses the pid
// of the launched child, which is the wrapper's when a wrapper forks Kivo.
Window KivoTest::wait_kivo_window() {
  Window window = 0;
  wait_until(
      [&] {
        window = find_client_window(display(), kivo_->pid());
        return window != 0;
      },
      Millis(5000));
  return window;
}

void KivoTest::store_default_settings(const std::string& bytes) {
  ASSERT_TRUE(make_dirs(kTavrixDir, 0775));
  ASSERT_TRUE(write_file(kDefaultSettings, bytes));
}

// The click is what makes Kivo look for a sample; clicking first could let it find the old one and
// refuse the touch.
void KivoTest::touch(const Point& target, const Sample& sample) {
  ASSERT_TRUE(write_driver_sample(sample.x, sample.y, sample.aux));
  ASSERT_TRUE(click(display_name(), target.x, target.y));
}

// Needs at least one target and a sample for each.
void KivoTest::touch_all(const std::vector<Point>& targets, const std::vector<Sample>& samples) {
  ASSERT_TRUE(wait_first_frame(targets[0])) << "the first target never showed";
  for (size_t k = 0; k < targets.size(); ++k) {
    ASSERT_TRUE(wait_resting(targets[k])) << "the mark never came to rest at target " << k << " ("
                                          << targets[k].x << ", " << targets[k].y << ")";
    ASSERT_TRUE(kivo_->running()) << "Kivo ended before target " << k;
    // A fatal assertion inside touch returns only from touch; this wrapper ends the loop as well.
    ASSERT_NO_FATAL_FAILURE(touch(targets[k], samples[k]));
  }
}

// `times` is the running total for this target number, because wait_kivo_says counts every
// matching line printed so far: the second refusal passes 2.
void KivoTest::touch_refused(const Point& target, int number, int times) {
  ASSERT_TRUE(click(display_name(), target.x, target.y));
  ASSERT_TRUE(wait_kivo_says(ask_again_line(number), times))
      << "Kivo did not ask for target " << number << " again (refusal " << times << "); stdout:\n"
      << kivo_output();
  ASSERT_TRUE(wait_resting(target)) << "the mark did not stay at target " << number << " after a refused touch";
  // The mark is red and blue on white; only the line that asks again is black.
  ASSERT_TRUE(wait_until(
      [&] {
        const Image screen = grab_screen(display());
        // One pixel of exactly kBlack is enough. The screen is polled because the line may be
        // drawn after the text has reached standard output.
        return std::find(screen.rgb.begin(), screen.rgb.end(), kBlack) != screen.rgb.end();
      },
      Millis(5000), Millis(20)))
      << "no line on the screen asks for target " << number << " again";
}

}  // namespace e2e
