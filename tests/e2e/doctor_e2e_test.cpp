// The shipped txdat doctor on a two-monitor Xorg (dummy driver) and on Xvfb,
// each run in a private mount namespace with its own X configuration and
// /etc/tavrix: the findings a user reads, the exit status, the same findings
// as JSON, and a live touch through tx-simdriver and xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "kivo_fixture.h"
#include "xorg_dummy.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Both program paths are worked out during static initialisation, before main and before a fixture
// exists, so the lookup cannot lean on what SetUp prepares.
const std::string kTxdat = program_beside_kivo("txdat");
const std::string kSimdriver = program_beside_kivo("tx-simdriver");

// SetUp removes this file from the private /etc, and rows that name a monitor write it again. The
// expected findings spell the path out in full, so a change here has to be made in their texts
// too.
constexpr char kSnippet[] = "/etc/X11/xorg.conf.d/99-input-tavrix.conf";
// The other places the lookup reads; the host must not provide them.
constexpr const char* kHostSources[] = {
    "/usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi",
    "/usr/lib/X11/xorg.conf.d/99-input-tavrix.conf",
    "/usr/share/X11/xorg.conf.d/99-input-tavrix.conf",
};
// The two areas differ in origin and in size, so a finding or a JSON rectangle shows which output
// was picked. DUMMY0 covers x from 0 to 1279 and is the output at the origin, and DUMMY1 begins at
// x = 1280.
const std::vector<DummyOutput> kTwoMonitors = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
// A device that could be the touch screen, on a driver that needs no hardware.
const DummyInput kTouchDevice = {"ACME Touch", "Touch"};

// A section for the tavrix driver whose line 5 is `line`.
std::string tavrix_section(const std::string& line) {
  return "Section \"InputClass\"\n"
         "    Identifier \"tavrix touch\"\n"
         "    MatchIsTouchscreen \"on\"\n"
         "    Driver \"tavrix\"\n" +
         line + "\nEndSection\n";
}

// The Option line is line 5 of the snippet.
std::string snippet_naming(const std::string& name) {
  // The name goes between the quotes unescaped, so a name that holds a double quote would end the
  // value early. Bytes that are not ASCII pass through unchanged, which the name_not_utf8 row
  // relies on.
  return tavrix_section("    Option \"Monitor\" \"" + name + "\"");
}

// A snippet of its own in place of the one the table names.
std::function<void(PrivateSystem&)> writes(const std::string& path, const std::string& content) {
  // The lambda captures copies of both strings, because the table keeps it long after the
  // arguments are gone. A failed ASSERT_TRUE returns only from the lambda, so the test wraps the
  // call to prepare in ASSERT_NO_FATAL_FAILURE to stop there.
  return [path, content](PrivateSystem&) { ASSERT_TRUE(write_file(path, content)); };
}

// A sealed 9-point calibration that maps raw to pixels exactly, for a
// width x height area: nothing for the fit to find, unless the target shown
// `slipped` (0 for the first) was touched `slip` pixels to its right.
std::string sound_record(int width, int height, int slipped = -1, int slip = 0) {
  std::string record = recognisable_record();
  // Byte 0 holds the number of points, which the doctor reports as "point mode 9". It has to agree
  // with the nine targets asked for on the next line and with the loop's bound.
  record[0] = 9;
  const std::vector<Point> targets = shown_targets(9, width, height);
  for (int k = 0; k < 9; ++k) {
    // Samples start at byte 12 and take four bytes each. record_slot turns the order in which
    // targets are shown into the order in which they are stored, so slot 2, for example, begins at
    // byte 12 + 4 * 2 = 20.
    const size_t offset = 12 + 4 * static_cast<size_t>(record_slot(9, k));
    // Raw values follow raw_x = 2x + 50 and raw_y = 3y + 60, an exact linear map, hence the
    // residual of 0.0 px. A target at (100, 100) gives (250, 360). A slip of 35 px adds 70 to
    // raw_x of that one target and leaves raw_y alone. The largest area used here, 1280x800, stays
    // under 2610 and 2460, so both values fit in two bytes.
    const int raw_x = 2 * (targets[k].x + (k == slipped ? slip : 0)) + 50, raw_y = 3 * targets[k].y + 60;
    // Each value is stored low byte first. A raw_x of 250 becomes the bytes 0xfa and 0x00, and 360
    // becomes 0x68 and 0x01.
    record[offset] = static_cast<char>(raw_x & 0xff);
    record[offset + 1] = static_cast<char>(raw_x >> 8);
    record[offset + 2] = static_cast<char>(raw_y & 0xff);
    record[offset + 3] = static_cast<char>(raw_y >> 8);
  }
  // The record is sealed last, after all samples are in place. The wrong_crc row changes a byte
  // after this step to get a record whose checksum no longer fits.
  return sealed_record(record);
}

// Everything in the driver directory and the update tool, to show that the
// doctor changed nothing.
std::string disk_state() {
  // Tests take this string before and after a run and compare the two, so a file added, removed or
  // altered in either place shows up as a difference in the failure message.
  return "tx-update " + file_state(kUpdateTool) + "\n" + states_in(kTavrixDir);
}

// Newlines are dropped, and a final newline adds no empty line at the end. The size of the result
// is therefore the number of the last line, which the server log test uses to find out where its
// planted line lies.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A finding: its level, and text the line holds after "level topic: ".
struct Expect {
  // The level and topic must match the start of the line exactly, while the text may stand
  // anywhere in the line. With an empty text, level and topic alone decide, which suits rows that
  // say a topic must not appear at all.
  const char* level;
  const char* topic;
  std::string text;
};

::testing::AssertionResult has_finding(const std::string& out, const Expect& e) {
  char head[64];
  // The level is padded to eight columns, as the doctor prints it: "ok" is followed by six spaces
  // and "problem" by one. The longest topic in the tables, "outputs disconnected", needs 8 + 20 +
  // 2 = 30 characters, well within the 63 that fit.
  snprintf(head, sizeof head, "%-8s%s: ", e.level, e.topic);
  for (const std::string& line : lines_of(out)) {
    // rfind with position 0 tests only the start of the line, so a topic quoted inside another
    // finding does not count. Each expectation is looked up on its own: the order of findings is
    // not checked here, and two expectations may be met by the same line.
    if (line.rfind(head, 0) == 0 && line.find(e.text) != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  // The whole output goes into the message, so a failed row can be understood without running the
  // doctor again.
  return ::testing::AssertionFailure() << "no line \"" << head << "..." << e.text << "...\" in:\n"
                                       << out;
}

// The findings of --json, put back into the text form by a JSON parser of its
// own, then the exit status and the touch monitor's rectangle. Bytes that are
// not UTF-8 come back as Latin-1 characters, so such a text goes out as Latin-1.
const char kJsonToText[] =
    "import json, sys\n"
    "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "out = ''\n"
    "for f in d['findings']:\n"
    "    out += '%-8s%s: %s\\n' % (f['level'], f['topic'], f['text'])\n"
    "out += 'exit_status %d\\n' % d['exit_status']\n"
    "out += 'rectangle %s\\n' % d['touch_monitor']['rectangle']\n"
    "try:\n"
    "    sys.stdout.buffer.write(out.encode('latin-1'))\n"
    "except UnicodeEncodeError:\n"
    "    sys.stdout.buffer.write(out.encode('utf-8'))\n";

// start_server turns these into a running server. kNone starts nothing and leaves x_ empty, and
// display_or_none then hands the doctor a display number of its own choosing.
enum class Server { kTwoMonitorXorg, kXvfb, kXvfbTwoScreens, kNone };

// The default for DoctorCase::prepare. The test calls prepare without a check, and calling an
// empty std::function would throw std::bad_function_call.
void no_change(PrivateSystem&) {}

// A row: the server and the doctor's findings on it, each part named.
struct DoctorCase {
  const char* name;
  Server server;
  const char* monitor = nullptr;  // named in the snippet, or none
  std::function<void(PrivateSystem&)> prepare = no_change;
  // The exit status expected of both the text run and the --json run. A row that expects a
  // "problem" finding expects 1 here, while notes alone leave it at 0.
  int status = 0;
  std::vector<Expect> expect;
  // Compared with what Python prints for the JSON value, so a list appears with a space after each
  // comma and a JSON null appears as None.
  const char* rectangle = "None";  // in the JSON: "[x, y, w, h]" or "None"
  // The test passes these to sound_record before prepare runs. Every row sets them through
  // touch_area; a row that left them at 0 would store a record for an area without size.
  int fit_width = 0, fit_height = 0;
  std::vector<Expect> absent;  // lines that must not be there
  DoctorCase(const char* row_name, Server row_server) : name(row_name), server(row_server) {}
  // This and the setters below return the row itself, so a table entry can be written as one
  // chain. The chain works on a temporary, which is copied into the array before it goes away.
  DoctorCase& monitor_named(const char* output) {
    monitor = output;
    return *this;
  }
  // The step runs after the server has started and after the snippet and the settings file are
  // written, so it can replace or remove either one. Changes it makes are part of the state that
  // the doctor must leave as it is.
  DoctorCase& prepared(std::function<void(PrivateSystem&)> how) {
    prepare = std::move(how);
    return *this;
  }
  DoctorCase& exits(int doctor_status) {
    status = doctor_status;
    return *this;
  }
  DoctorCase& finds(std::vector<Expect> findings) {
    expect = std::move(findings);
    return *this;
  }
  // The touch monitor's rectangle in the JSON, and the screen the stored record was fitted for.
  DoctorCase& touch_area(const char* json_rectangle, int width, int height) {
    rectangle = json_rectangle;
    fit_width = width, fit_height = height;
    return *this;
  }
  // These are checked with has_finding against the text output only. The --json output must match
  // that text line for line, so it needs no list of its own.
  DoctorCase& lacks(std::vector<Expect> findings) {
    absent = std::move(findings);
    return *this;
  }
};
// GoogleTest calls this when it prints a row. Without it a failure would show the raw bytes of the
// struct instead of the row's name.
void PrintTo(const DoctorCase& row, std::ostream* out) { *out << row.name; }

// Rows on Xvfb expect status 1 even where the finding they are about is "ok" or a note: Xvfb
// offers no device that could be a touch screen, and the doctor counts that as a problem. The Xorg
// rows have a touch device, so there the row's own finding decides the status. A string is split
// after a hex escape, as in "\xe9" "cran", because the escape would otherwise swallow the
// following hex digit c.
const DoctorCase kDoctorCases[] = {
    DoctorCase("named_dummy1", Server::kTwoMonitorXorg)
        .monitor_named("DUMMY1")
        .exits(0)
        .finds({{"ok", "display", "answers: 1 X screen"},
                {"ok", "output DUMMY0", "connected, CRTC (0, 0, 1280, 800)"},
                {"ok", "output DUMMY1", "connected, CRTC (1280, 0, 1024, 768)"},
                {"ok", "outputs disconnected", "DUMMY2, DUMMY3, "},
                {"ok", "touch monitor", "DUMMY1, named in /etc/X11/xorg.conf.d/99-input-tavrix.conf line 5"},
                {"ok", "calibration area", "Kivo will calibrate DUMMY1 (1280, 0, 1024, 768)"},
                {"ok", "calibration", "point mode 9, fit for 1024x768: largest residual 0.0 px, no likely mis-touch"}})
        .touch_area("[1280, 0, 1024, 768]", 1024, 768)
        .lacks({{"ok", "output DUMMY2", ""}, {"ok", "output DUMMY3", ""}}),
    DoctorCase("named_dummy_dash_1", Server::kTwoMonitorXorg)
        .monitor_named("DUMMY-1")
        .exits(1)
        .finds({{"ok", "touch monitor", "DUMMY-1, named in /etc/X11/xorg.conf.d/99-input-tavrix.conf line 5"},
                {"problem", "touch monitor",
                 "no output is named DUMMY-1; Kivo falls back to DUMMY0 (0, 0, 1280, 800), the output at the "
                 "origin. Outputs: DUMMY0, DUMMY1 (connected); DUMMY2, "},
                {"problem", "touch monitor",
                 "Did you mean DUMMY1? Put the touch monitor's output name in "
                 "/etc/X11/xorg.conf.d/99-input-tavrix.conf line 5"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    DoctorCase("named_in_other_letter_case", Server::kTwoMonitorXorg)
        .monitor_named("dummy1")
        .exits(1)
        .finds({{"problem", "touch monitor", "no output is named dummy1; Kivo falls back to DUMMY0"},
                {"problem", "touch monitor", "Did you mean DUMMY1? Put"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    // Lines meant for the touch monitor that Kivo passes over.
    DoctorCase("monitor_in_another_file", Server::kTwoMonitorXorg)
        .prepared(writes("/etc/X11/xorg.conf.d/50-touch.conf", snippet_naming("DUMMY1")))
        .exits(1)
        .finds({{"problem", "touch monitor",
                 "/etc/X11/xorg.conf.d/50-touch.conf line 5 sets Option \"Monitor\" \"DUMMY1\" for a "
                 "tavrix device, but Kivo reads only 99-input-tavrix.conf in the xorg.conf.d directories "
                 "and /etc/X11/xorg.conf; move the option to /etc/X11/xorg.conf.d/99-input-tavrix.conf"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    DoctorCase("monitor_option_in_lower_case", Server::kTwoMonitorXorg)
        .prepared(writes(kSnippet, tavrix_section("    Option \"monitor\" \"DUMMY1\"")))
        .exits(1)
        .finds({{"problem", "touch monitor",
                 "/etc/X11/xorg.conf.d/99-input-tavrix.conf line 5 names DUMMY1 in an Option \"Monitor\" "
                 "written in another case, which the X server takes but Kivo passes over; write it "
                 "Option \"Monitor\" \"DUMMY1\""},
                {"note", "touch monitor", "no configuration file names one"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    DoctorCase("monitor_option_commented_out", Server::kTwoMonitorXorg)
        .prepared(writes(kSnippet, tavrix_section("    # Option \"Monitor\" \"DUMMY1\"")))
        .exits(0)
        .finds({{"note", "touch monitor",
                 "/etc/X11/xorg.conf.d/99-input-tavrix.conf line 5 is a comment: its Option \"Monitor\" "
                 "\"DUMMY1\" counts neither for the X server nor for Kivo; remove the # to name DUMMY1"},
                {"ok", "calibration area", "Kivo will calibrate DUMMY0 (0, 0, 1280, 800), the output at the origin"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    DoctorCase("monitor_name_without_quotes", Server::kTwoMonitorXorg)
        .prepared(writes(kSnippet, tavrix_section("    Option \"Monitor\" DUMMY1")))
        .exits(1)
        .finds({{"problem", "touch monitor",
                 "/etc/X11/xorg.conf.d/99-input-tavrix.conf line 5 gives Option \"Monitor\" the name DUMMY1 "
                 "without double quotes, so Kivo passes it over; write it Option \"Monitor\" \"DUMMY1\""},
                {"note", "touch monitor", "no configuration file names one"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    // The HAL policy file is read first: the snippet's name is never used.
    DoctorCase("policy_file_overrides_the_snippet", Server::kTwoMonitorXorg)
        .monitor_named("screen")
        .prepared([](PrivateSystem& system) {
          std::string why;
          // The overlay has to be in place before the directory and the policy file are made, so
          // that they land in the test's private view of /usr/share. SetUp has already checked
          // that the host has no file at this path, so the name DUMMY1 can only come from here.
          ASSERT_TRUE(system.overlay("/usr/share", &why)) << why;
          ASSERT_TRUE(make_dirs("/usr/share/hal/fdi/policy/20thirdparty"));
          ASSERT_TRUE(
              write_file(kHostSources[0], "<merge key=\"input.x11_options.Monitor\" type=\"string\">DUMMY1</merge>\n"));
        })
        .exits(1)
        .finds({{"ok", "touch monitor",
                 "DUMMY1, named in /usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi line 1"},
                {"problem", "touch monitor",
                 "/etc/X11/xorg.conf.d/99-input-tavrix.conf line 5 names screen, which Kivo does not use: "
                 "/usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi line 1, read first, names DUMMY1 "
                 "(Kivo reads the HAL policy file, then 99-input-tavrix.conf in the xorg.conf.d directories, "
                 "then /etc/X11/xorg.conf); name the touch monitor's output in one of them only"},
                {"ok", "calibration area", "Kivo will calibrate DUMMY1 (1280, 0, 1024, 768)"}})
        .touch_area("[1280, 0, 1024, 768]", 1024, 768),
    DoctorCase("nothing_named", Server::kTwoMonitorXorg)
        .exits(0)
        .finds({{"note", "touch monitor", "no configuration file names one"},
                {"ok", "calibration area", "Kivo will calibrate DUMMY0 (0, 0, 1280, 800), the output at the origin"}})
        .touch_area("[0, 0, 1280, 800]", 1280, 800),
    DoctorCase("two_x_screens", Server::kXvfbTwoScreens)
        .monitor_named("DUMMY1")
        .exits(1)
        .finds({{"ok", "display", "answers: 2 X screens, screen 0 is 1024x768"},
                {"note", "touch monitor",
                 "the display has 2 X screens: Kivo asks RandR nothing and calibrates its window's screen, "
                 "screen 0 (0, 0, 1024, 768), from (0, 0); the name DUMMY1 is not used"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("xvfb_sound", Server::kXvfb)
        .exits(1)
        .finds({{"ok", "driver directory", "/etc/tavrix, mode 0775, owner uid 0, writable by this user"},
                {"problem", "input devices",
                 "XInput lists \"Xvfb mouse\", \"Xvfb keyboard\", none with the absolute x and y of a "
                 "touch screen, so the touch screen is not among them: check that its controller is "
                 "connected"},
                {"ok", "flags", "no CalibStart, so no calibration is under way"},
                {"ok", "settings", "/etc/tavrix/tavrix.dat: whole record, CRC 0x"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("name_not_utf8", Server::kXvfb)
        .monitor_named("\xe9"
                       "cran")
        .exits(1)
        .finds({{"ok", "touch monitor",
                 "\xe9"
                 "cran, named in /etc/X11/xorg.conf.d/99-input-tavrix.conf line 5"},
                {"problem", "touch monitor",
                 "no output is named \xe9"
                 "cran; Kivo falls back to"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("no_driver_directory", Server::kXvfb)
        .prepared([](PrivateSystem&) { remove_tree(kTavrixDir); })
        .exits(1)
        .finds({{"note", "driver directory", "/etc/tavrix does not exist; Kivo creates it (mode 0775) when it starts"},
                {"ok", "flags", "no CalibStart, so no calibration is under way"},
                {"note", "settings", "/etc/tavrix/tavrix.dat does not exist: a calibration writes a new one"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("calib_data_without_a_sample", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          // Three numbers are present, yet the doctor must say there is no valid sample, so it has
          // to judge the values and not only the shape of the file.
          ASSERT_TRUE(write_file(kCalibData, "0 0 0"));
          // Three days old, so the text run and the --json run tell the same age
          // even when a second ticks between them.
          const struct timespec three_days_ago[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
          ASSERT_EQ(utimensat(AT_FDCWD, kCalibData, three_days_ago, AT_SYMLINK_NOFOLLOW), 0);
        })
        .exits(1)
        .finds({{"note", "CalibData", ", holds no valid sample; Kivo reads it anew at each touch"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("tavrix_read_only", Server::kXvfb)
        .prepared([](PrivateSystem& system) {
          std::string why;
          remove_tree(kTavrixDir);
          ASSERT_TRUE(system.mount_tmpfs(kTavrixDir, 1 << 16, false, &why)) << why;
          // The settings file stored before prepare went away with the old directory, so a sound
          // record is written into the new mount. This has to happen before the remount, after
          // which no write would succeed, and it leaves the read-only mount as the thing to
          // report.
          ASSERT_TRUE(write_file(kDefaultSettings, sound_record(1024, 768)));
          ASSERT_TRUE(system.remount_read_only(kTavrixDir, &why)) << why;
        })
        .exits(1)
        .finds({{"problem", "driver directory",
                 "is on a read-only file system; Kivo cannot raise CalibStart and ends with status 255"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("stale_calib_start", Server::kXvfb)
        .prepared([](PrivateSystem&) { ASSERT_TRUE(write_file(kCalibStart, "OK")); })
        .exits(1)
        .finds({{"note", "flags", "CalibStart is left from a calibration that ended abnormally"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    // Another calibration holds the run lock: the doctor only looks at it.
    DoctorCase("a_calibration_holds_the_run_lock", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          // CalibStart alone would read as left over from an abnormal end, as the
          // stale_calib_start row shows. The held lock is what turns the same file into a sign of
          // a running calibration.
          ASSERT_TRUE(write_file(kCalibStart, "OK"));
          static const int held = hold_run_lock();  // until the test's process ends
          ASSERT_GE(held, 0);
        })
        .exits(1)
        .finds({{"note", "flags", "a calibration is running now: Kivo holds /etc/tavrix/kivo.lock"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    // A root run holds /run/kivo.lock too; with kivo.lock removed under it
    // the run is still live, and removing CalibStart would break it.
    DoctorCase("a_root_run_whose_driver_directory_lock_was_removed", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          ASSERT_TRUE(write_file(kCalibStart, "OK"));
          // The descriptor is static and is not closed, so the lock outlives this lambda and is
          // still held during both doctor runs.
          static const int held = hold_roots_run_lock();  // until the test's process ends
          ASSERT_GE(held, 0);
          // Makes sure the row tests what it claims: with no kivo.lock in the driver directory,
          // root's own lock is the only sign left that a run is live.
          ASSERT_FALSE(exists(std::string(kTavrixDir) + "/kivo.lock"));
        })
        .exits(1)
        .finds({{"note", "flags", "a calibration is running now: Kivo holds "}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768)
        .lacks({{"note", "flags", "CalibStart is left from a calibration that ended abnormally"}}),
    DoctorCase("finished_run_flags", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          // Together the two files mean a calibration that ran to its end, which is an "ok"
          // finding. CalibStart without CalibOK is the stale case above.
          ASSERT_TRUE(write_file(kCalibStart, "OK"));
          ASSERT_TRUE(write_file(kCalibOk, "OK", 0666));
        })
        .exits(1)
        .finds({{"ok", "flags", "CalibStart and CalibOK are left from a finished calibration"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("wrong_crc", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          std::string record = sound_record(1024, 768);
          // One bit is flipped after the record was sealed, so the stored CRC and the computed one
          // no longer agree. The file keeps its length, which leaves the checksum as the reason to
          // reject it.
          record[132] ^= 1;
          ASSERT_TRUE(write_file(kDefaultSettings, record));
        })
        .exits(1)
        .finds({{"problem", "settings", "/etc/tavrix/tavrix.dat: CRC mismatch, stored 0x"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("update_tool_not_executable", Server::kXvfb)
        .prepared([](PrivateSystem&) { ASSERT_TRUE(write_file(kUpdateTool, "#!/bin/sh\nexit 0\n", 0644)); })
        .exits(1)
        .finds({{"problem", "tx-update",
                 "/usr/sbin/tx-update, mode 0644, is not executable: the hand-over will be skipped"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("update_tool_ready", Server::kXvfb)
        .prepared([](PrivateSystem&) { ASSERT_TRUE(write_file(kUpdateTool, "#!/bin/sh\nexit 0\n", 0755)); })
        .exits(1)
        .finds({{"ok", "tx-update", "/usr/sbin/tx-update, mode 0755, ready"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    // Files that would hold a plain reader: passed over at once.
    DoctorCase("settings_and_sample_fifos", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          // mkfifo fails with EEXIST when the path is taken, so the settings file stored by the
          // test has to go first. CalibData needs no such step here. Opening a FIFO for reading
          // blocks until a writer comes, and none does.
          remove_tree(kDefaultSettings);
          ASSERT_EQ(mkfifo(kDefaultSettings, 0644), 0);
          ASSERT_EQ(mkfifo(kCalibData, 0644), 0);
        })
        .exits(1)
        .finds({{"problem", "settings", "/etc/tavrix/tavrix.dat cannot be read: not a regular file"},
                {"problem", "CalibData", "Kivo treats it as missing"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("xorg_conf_option_without_value", Server::kXvfb)
        .prepared([](PrivateSystem&) {
          // This row names no monitor in the snippet, so the search gets as far as xorg.conf, the
          // last place read. The Option line stands third in the file, which is the line number
          // the finding must give.
          ASSERT_TRUE(write_file("/etc/X11/xorg.conf",
                                 "Section \"InputDevice\"\n\tDriver \"tavrix\"\n\tOption \"Monitor\"\n"
                                 "EndSection\n"));
        })
        .exits(1)
        .finds({{"problem", "touch monitor",
                 "/etc/X11/xorg.conf line 3 has Option \"Monitor\" without a value, which ends the search"}})
        .touch_area("[0, 0, 1024, 768]", 1024, 768),
    DoctorCase("no_display", Server::kNone)
        .monitor_named("DUMMY1")
        .exits(1)
        .finds({{"problem", "display", "does not answer"},
                {"note", "calibration", "point mode 9; without a display the calibrated size is unknown"}})
        .touch_area("None", 1024, 768),
};

// Shared ground for all doctor tests. SetUp clears every place from which the host could influence
// a finding, start_server brings up the display a test asks for, and doctor runs the program
// against it. Tests store the settings file themselves, and those with a server log write it only
// after the server is up, since its display number is part of the file name.
class DoctorTest : public KivoTest {
 protected:
  void SetUp() override {
    KivoTest::SetUp();
    // A skip or a failed ASSERT in the base class returns only from that function. Without this
    // check the removals below would go ahead although the base set-up had not been completed.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* source : kHostSources) {
      // These files are checked and not removed. One that exists would be read ahead of, or along
      // with, the test's own files and change which monitor is named, so the test stops here with
      // the path.
      ASSERT_FALSE(exists(source)) << "the host's " << source << " would name a monitor";
    }
    // These three can be removed because the tests run on a private /etc and a private update
    // tool. Rows that need one of them write it again later, so each test starts from their
    // absence.
    remove_tree("/etc/X11/xorg.conf");
    remove_tree(kSnippet);
    remove_tree(kUpdateTool);
    // The host's X server logs must not speak for the test's servers.
    std::string why;
    // A host log such as /var/log/Xorg.0.log could share its name with the log of a test's server,
    // and the doctor would then judge the wrong one. The empty directory also gives the log tests
    // a place to write theirs.
    ASSERT_TRUE(system_->hide_under_tmpfs("/var/log", &why)) << why;
    ASSERT_TRUE(make_dirs(home(), 0755));
  }

  // The home of the doctor's user, where a server run without root logs.
  std::string home() const { return scratch() + "/home"; }

  // GTEST_SKIP and the assertions return only from this function. A caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE, and a caller that asks for the two-monitor Xorg must also test
  // IsSkipped() before it goes on, or it would run without a display.
  void start_server(Server server) {
    std::string why;
    switch (server) {
      case Server::kTwoMonitorXorg:
        if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
        // The touch device lets the "input devices" check pass, which is why rows on this server
        // can expect exit status 0. Xvfb has no such device.
        ASSERT_TRUE(xorg_.start(kTwoMonitors, {kTouchDevice})) << xorg_.error();
        x_ = XServer::attach(xorg_.display(), &why);
        break;
      case Server::kXvfb:
        x_ = XServer::start(scratch(), &why);
        break;
      case Server::kXvfbTwoScreens:
        // The first geometry belongs to screen 0, and the two_x_screens row expects its 1024x768
        // in the findings. The second screen has another size so that a mix-up would show.
        x_ = XServer::start_screens(scratch(), {"1024x768x24", "800x600x24"}, 0, &why);
        break;
      case Server::kNone:
        // Returns before the check on x_ below, which would fail here, since an empty x_ is the
        // wanted outcome.
        return;
    }
    ASSERT_TRUE(x_) << why;
  }

  // Uses x_ to tell whether a server was started, so it is valid after start_server in every mode.
  // Display :99 is expected to have no server behind it.
  std::string display_or_none() const { return x_ ? display_name() : ":99"; }

  // txdat doctor with the test's display (an unused one when there is none).
  Finished doctor(const std::vector<std::string>& args, const std::string& stem = "doctor",
                  Millis timeout = Millis(20000)) {
    // The arguments go after the subcommand. The home directory is the test's own, so logs and
    // settings of the user who runs the tests stay out of the findings.
    std::vector<std::string> argv = {kTxdat, "doctor"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The stem names the files that catch the program's output. A second run in the same test
    // passes another stem, so that it does not write over the first one's.
    Child child(argv, {{"DISPLAY", display_or_none()}, {"HOME", home()}, {"XDG_DATA_HOME", ""}},
                scratch() + "/" + stem);
    return child.finish(timeout);
  }

  XorgDummy xorg_;
};

class DoctorFindings : public DoctorTest, public ::testing::WithParamInterface<DoctorCase> {};

// Runs the doctor twice on the same prepared machine, once as text and once as JSON. The text is
// checked against the row, the JSON is turned back into text and must equal the first run, and the
// files must be as they were before either run.
TEST_P(DoctorFindings, TellTheUserWhatACalibrationWouldMeet) {
  const DoctorCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_server(c.server));
  // A skip inside start_server ends only that function, so the test has to leave here itself.
  if (IsSkipped()) return;
  if (c.monitor != nullptr) {
    // Written after the server is up. An Xorg reads its configuration when it starts, so this file
    // reaches the doctor's lookup without changing the server under test.
    ASSERT_TRUE(write_file(kSnippet, snippet_naming(c.monitor)));
  }
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(c.fit_width, c.fit_height)));
  ASSERT_NO_FATAL_FAILURE(c.prepare(*system_));
  // Taken after prepare, so the row's own changes count as the starting point and only what the
  // doctor does can make a difference.
  const std::string before = disk_state();

  const Finished text = doctor({});
  ASSERT_TRUE(text.exited) << text.err;
  std::printf("---- txdat doctor, %s (exit %d)\n%s", c.name, text.status, text.out.c_str());
  EXPECT_EQ(text.status, c.status) << text.out << text.err;
  for (const Expect& e : c.expect) EXPECT_TRUE(has_finding(text.out, e));
  for (const Expect& e : c.absent) EXPECT_FALSE(has_finding(text.out, e));
  // Findings belong on standard output. With a valid command line and no --touch, nothing at all
  // is expected on standard error.
  EXPECT_EQ(text.err, "");

  const Finished json = doctor({"--json"}, "doctor-json");
  ASSERT_TRUE(json.exited) << json.err;
  EXPECT_EQ(json.status, c.status);
  const std::string json_path = scratch() + "/doctor.json";
  // The JSON is handed to Python as a file because kJsonToText opens the path in its first
  // argument.
  ASSERT_TRUE(write_file(json_path, json.out));
  const Finished parsed =
      run_tool({"python3", "-c", kJsonToText, json_path}, display_or_none(), scratch() + "/python");
  ASSERT_TRUE(parsed.exited && parsed.status == 0) << parsed.err << "\n" << json.out;
  // A comparison of the whole text: the JSON must hold the same findings, in the same order and
  // wording, and nothing more. The two lines at the end check the status stored in the JSON and
  // the touch monitor's rectangle. A finding whose wording changes from second to second would
  // fail here.
  EXPECT_EQ(parsed.out, text.out + "exit_status " + std::to_string(c.status) + "\nrectangle " +
                            c.rectangle + "\n");

  EXPECT_EQ(disk_state(), before) << "the doctor changed a file without --touch";
}

// The suite has no prefix, so a test is called DoctorFindings.<test>/<row>, with RowName supplying
// the last part from the row.
INSTANTIATE_TEST_SUITE_P(, DoctorFindings, ::testing::ValuesIn(kDoctorCases), RowName());

// Command lines it cannot take exit 2; a missing DISPLAY is a finding, not a
// failure to run.
TEST_F(DoctorTest, CommandLinesAndAMissingDisplay) {
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));
  // Rows with status 2 are refused as usage errors before any check is made. The last two are
  // accepted command lines, which report the missing display as a problem and so end with 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // text the stream holds
  } rows[] = {
      {{"--bogus"}, 2, "", "txdat: unknown option '--bogus'\nusage: txdat doctor"},
      {{"--touch", "0"}, 2, "", "txdat: --touch takes a whole number of seconds, 1 or more\n"},
      {{"a.dat", "b.dat"}, 2, "", "txdat: doctor takes one file\n"},
      {{}, 1, "problem display: DISPLAY is not set", ""},
      {{"--touch"}, 1, "problem live check: not run: it needs the X display", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(no arguments)" : row.args[0]);
    // The program is started directly and not through doctor(), because that helper always
    // supplies a display name and this test is about what happens without one.
    std::vector<std::string> argv = {kTxdat, "doctor"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const Finished done =
        Child(argv, {{"DISPLAY", ""}}, scratch() + "/doctor").finish(Millis(10000));
    ASSERT_TRUE(done.exited);
    EXPECT_EQ(done.status, row.status) << done.out << done.err;
    // A plain substring search, so a row states only the part of each stream it is about. The
    // other stream may hold more without failing the row.
    EXPECT_NE(done.out.find(row.out), std::string::npos) << done.out;
    EXPECT_NE(done.err.find(row.err), std::string::npos) << done.err;
    // This matters most for the --touch row: CalibStart puts the driver into calibration mode, so
    // it must not be raised when there is no display on which a touch could be seen.
    EXPECT_FALSE(exists(kCalibStart));
  }
}

// The fleet health check the package ships among its examples, run on a
// unit as a fleet runs it: a sound unit passes, a stored slip fails by its
// target, and so do a unit the doctor finds a problem on and one that was
// never calibrated.
TEST_F(DoctorTest, TheFleetHealthCheckPassesASoundUnitAndNamesAMisTouch) {
  ASSERT_NO_FATAL_FAILURE(start_server(Server::kTwoMonitorXorg));
  if (IsSkipped()) return;
  ASSERT_TRUE(write_file(kSnippet, snippet_naming("DUMMY1")));
  // Each unit differs from the sound one in a single respect. Index 3 counts from 0, so the
  // slipped target is reported as number 4. The row with the wrong monitor name stores a record
  // for 1280x800, the size of the output Kivo falls back to, so the name stays the only thing to
  // report.
  const struct {
    const char* what;
    std::string record;
    const char* monitor;
    int status;
    std::string line;  // after "HOST: "
  } rows[] = {
      {"sound", sound_record(1024, 768), "DUMMY1", 0,
       "ok: touch monitor 1024x768, no problem, no likely mis-touch\n"},
      {"the 4th target touched 35 px off", sound_record(1024, 768, 3, 35), "DUMMY1", 1,
       "PROBLEM: likely mis-touch at target 4: calibrate again\n"},
      {"a monitor that is not there", sound_record(1280, 800), "DUMMY-1", 1,
       "PROBLEM: problem in: touch monitor (txdat doctor says what to do)\n"},
      {"the factory record", "", "DUMMY1", 1, "PROBLEM: never calibrated\n"},
  };
  char host[256] = {};
  // One byte less than the array is offered, so the zero that the array was filled with stays at
  // the end even if the name is cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  for (const auto& row : rows) {
    if (row.record.empty()) {
      // txdat reset's own factory record.
      remove_tree(kDefaultSettings);
      // The old file is removed first, so the record the health check reads is the one txdat reset
      // wrote and not a leftover of the row before.
      ASSERT_EQ(run_tool({kTxdat, "reset"}, display_name(), scratch() + "/reset").status, 0);
    }
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(write_file(kSnippet, snippet_naming(row.monitor)));
    if (!row.record.empty()) {
      // Only for rows that bring a record. For the factory row this would replace what txdat reset
      // has just written.
      ASSERT_NO_FATAL_FAILURE(store_default_settings(row.record));
    }
    // Taken once the row's files are in place, and after txdat reset has run, so only changes made
    // by the health check count.
    const std::string before = disk_state();
    // TXDAT tells the script which program to run, so the check is made with the txdat built
    // beside these tests and not with one installed on the host.
    const Finished done = Child({"sh", KIVO_HEALTH_CHECK},
                                {{"DISPLAY", display_name()}, {"HOME", home()}, {"TXDAT", kTxdat}},
                                scratch() + "/health-check")
                              .finish(Millis(20000));
    ASSERT_TRUE(done.exited) << done.err;
    EXPECT_EQ(done.status, row.status) << done.out << done.err;
    // The whole output must be this one line, host name first, since a fleet reads one line per
    // unit.
    EXPECT_EQ(done.out, std::string(host) + ": " + row.line);
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(disk_state(), before) << "the health check changed a file";
  }
}

// ---- the X server's log ---------------------------------------------------------

// What the log of the test's Xorg holds, and where it lies, for one row.
enum class Log {
  kNone,
  kPlanted,
  kWithout,
  kPlantedInHome,
  kPlantedPastTheBound,
  kFifo,
  kForeignLink,
  kPlantedLastWrittenIn2024,
  kPlantedBeforeTheServerStarted,  // a few seconds before, long after the boot
  kPlantedForDisplay99,
  kNewerPlantedInHome,    // beside an older one without it in /var/log
  kNewerPlantedInVarLog,  // beside an older one without it in the home
};

struct ServerLogCase {
  const char* name;
  Log log;
  int status;
  std::vector<Expect> expect;  // "PATH" and "LINE" in a text stand for the log's path and line
  // Holds PATH and LINE like the texts do. The form is the one kJsonServer prints, for example
  // PATH [('Touch', LINE)] for one device and None [] when no log was accepted.
  const char* json;            // the x_server object's log and tavrix devices, as Python shows them
};

// The time stamp and wording follow the Xorg log format. The line ends in a newline and is added
// at the very end of a log, so its line number equals the number of lines in the file.
constexpr char kPlantedLine[] = "[    42.001] (II) Using input driver 'tavrix' for \"Touch\"\n";

// The display number, and with it the path, is known only once Xorg has started, and the length of
// its log varies, hence the placeholders. Only an accepted log without the line gives status 1: a
// log that is missing, refused or written by another server proves nothing, so it stays a note
// with status 0.
const ServerLogCase kServerLogCases[] = {
    {"planted_tavrix_line",
     Log::kPlanted,
     0,
     {{"ok", "tavrix driver", "PATH line LINE: the X server uses the tavrix driver for \"Touch\""},
      {"note", "input devices",
       "; not \"Touch\", which the log binds to the tavrix driver: the device has gone"}},
     "PATH [('Touch', LINE)]"},
    {"log_without_it",
     Log::kWithout,
     1,
     {{"problem", "tavrix driver",
       "no input device uses the tavrix driver: check the InputClass or InputDevice section (the "
       "X server's log PATH names none)"},
      {"ok", "input devices", "XInput lists \"Panel\""}},
     "PATH []"},
    {"no_log",
     Log::kNone,
     0,
     {{"note", "tavrix driver",
       "no log of the X server can be read (PATH: No such file or directory; "},
      {"note", "tavrix driver", "), so whether it runs the tavrix driver is unknown"}},
     "None []"},
    {"log_of_a_server_run_without_root",
     Log::kPlantedInHome,
     0,
     {{"ok", "tavrix driver", "PATH line LINE: the X server uses the tavrix driver for \"Touch\""}},
     "PATH [('Touch', LINE)]"},
    // The doctor reads 8 MiB of a log and no more.
    {"planted_past_the_bound",
     Log::kPlantedPastTheBound,
     1,
     {{"problem", "tavrix driver",
       "check the InputClass or InputDevice section (the X server's log PATH (its first 8 MiB) "
       "names none)"}},
     "PATH []"},
    // A reader that opened it plainly would hang here.
    {"fifo_in_its_place",
     Log::kFifo,
     0,
     {{"note", "tavrix driver", "(PATH: not a regular file; "}},
     "None []"},
    {"link_planted_by_another_user",
     Log::kForeignLink,
     0,
     {{"note", "tavrix driver",
       "(PATH: the symbolic link PATH belongs to uid 65534 and is not followed; "}},
     "None []"},
    // What another server wrote is no evidence either way.
    {"last_written_before_the_server_started",
     Log::kPlantedLastWrittenIn2024,
     0,
     {{"note", "tavrix driver",
       "the X server's log PATH was last written 2024-05-1"},
      {"note", "tavrix driver",
       ", before the running X server started (20"},
      {"note", "tavrix driver",
       "): another X server wrote it, so whether the running server uses the tavrix driver is "
       "unknown"}},
     "None []"},
    // Not only a log from before the boot: the server's own start is the bound.
    {"last_written_seconds_before_the_server_started",
     Log::kPlantedBeforeTheServerStarted,
     0,
     {{"note", "tavrix driver", ", before the running X server started (20"},
      {"note", "tavrix driver",
       "): another X server wrote it, so whether the running server uses the tavrix driver is "
       "unknown"}},
     "None []"},
    {"written_for_display_99",
     Log::kPlantedForDisplay99,
     0,
     {{"note", "tavrix driver",
       "the X server's log PATH names /var/log/Xorg.99.log as its own file: another X server "
       "wrote it, so whether the running server uses the tavrix driver is unknown"}},
     "None []"},
    // Of two logs, both written since the server started, the newer speaks.
    {"the_newer_log_in_the_home_wins",
     Log::kNewerPlantedInHome,
     0,
     {{"ok", "tavrix driver", "PATH line LINE: the X server uses the tavrix driver for \"Touch\""}},
     "PATH [('Touch', LINE)]"},
    {"the_newer_log_in_var_log_wins",
     Log::kNewerPlantedInVarLog,
     0,
     {{"ok", "tavrix driver", "PATH line LINE: the X server uses the tavrix driver for \"Touch\""}},
     "PATH [('Touch', LINE)]"},
};

// Sets a file's times to `when` (seconds since the epoch).
void set_times(const std::string& path, time_t when) {
  // The first entry is the access time and the second the modification time. Both are set to a
  // whole second.
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again and the loop comes to an end. `from` must not be empty, because an empty string is found
  // at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The log of a test's Xorg as that server writes it at `path`, where a server
// without -logfile writes it: it names that file as its own.
std::string log_written_at(const XorgDummy& xorg, const std::string& path) {
  // A log that cannot be read yields an empty text and no failure here. The server log test checks
  // beforehand that the log is there and names its own path, so the replacement has something to
  // work on.
  return replaced(read_file(xorg.log_path()).value_or(""), xorg.log_path(), path);
}

// Prints the accepted log's path, or None, and then a list of name and line pairs in Python's own
// notation, which is the form of ServerLogCase::json. Levels and texts of the findings are left to
// the text run.
const char kJsonServer[] =
    "import json, sys\n"
    "s = json.load(open(sys.argv[1]))['x_server']\n"
    "print(s['log'], [(d['name'], d['line']) for d in s['tavrix_devices']])\n";

class DoctorServerLog : public DoctorTest {};

// One Xorg for every row: only its log, copied where Xorg writes it, changes.
// Its device is not the one the planted line names.
TEST_F(DoctorServerLog, TellsWhichDevicesTheXServerBoundToTheDriver) {
  if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
  // Read before Xorg is started, so a time five seconds earlier than this certainly lies before
  // the server's start, however long the start takes.
  const time_t before_the_server = time(nullptr);
  ASSERT_TRUE(xorg_.start({{0, 0, 1024, 768}}, {{"Panel", "Touch"}})) << xorg_.error();
  std::string why;
  x_ = XServer::attach(xorg_.display(), &why);
  ASSERT_TRUE(x_) << why;
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));
  // substr(1) drops the colon: display ":7" gives Xorg.7.log, the name under which the doctor
  // looks for that server's log.
  const std::string file = "Xorg." + xorg_.display().substr(1) + ".log";
  const std::string server_log = read_file(xorg_.log_path()).value_or("");
  ASSERT_NE(server_log.find("dummy"), std::string::npos) << xorg_.log_path();
  // Together with the checks around it this proves the starting point: a real log of the dummy
  // server, with no line of its own about the tavrix driver, that names its own path. Otherwise
  // the row without the planted line could not expect a problem, and the change of path would have
  // no effect.
  ASSERT_EQ(server_log.find("Using input driver 'tavrix'"), std::string::npos)
      << "the server took a device";
  ASSERT_NE(server_log.find("Log file: \"" + xorg_.log_path() + "\""), std::string::npos);
  const auto log_at = [&](const std::string& path) { return log_written_at(xorg_, path); };
  // The number of lines once the planted line is added is also that line's number: a log of 120
  // lines puts it at 121. Changing the path inside the log adds no lines, so the number holds for
  // each place the log is written to.
  const std::string line = std::to_string(lines_of(server_log + kPlantedLine).size());
  const std::string user_dir = home() + "/.local/share/xorg";
  // The place where an Xorg run without root keeps its log. It is made once here and only the log
  // files in it change from row to row.
  ASSERT_TRUE(make_dirs(user_dir, 0755));
  const std::string var_log_path = "/var/log/" + file, home_path = user_dir + "/" + file;

  for (const ServerLogCase& c : kServerLogCases) {
    SCOPED_TRACE(c.name);
    // Both places are cleared for every row. What the row before left could be a FIFO, a link or a
    // newer log, and would either break the next write or be picked by the doctor instead.
    remove_tree(var_log_path);
    remove_tree(home_path);
    const bool in_home = c.log == Log::kPlantedInHome || c.log == Log::kNewerPlantedInHome;
    const std::string path = in_home ? home_path : var_log_path;
    // The place the row is not about. Only the two rows with a newer log write here, and the
    // others leave it empty so that there is a single candidate.
    const std::string other_path = in_home ? var_log_path : home_path;
    switch (c.log) {
      case Log::kNone:
        break;
      case Log::kPlanted:
      case Log::kPlantedInHome:
        ASSERT_TRUE(write_file(path, log_at(path) + kPlantedLine));
        break;
      case Log::kWithout:
        ASSERT_TRUE(write_file(path, log_at(path)));
        break;
      case Log::kPlantedPastTheBound:
        // 8 << 20 is 8388608, so the newlines alone fill 8 MiB. Whatever the length of the real
        // log in front, the planted line begins past the part the doctor reads, and the finding
        // must say that none was found in that part.
        ASSERT_TRUE(write_file(path, log_at(path) + std::string(8 << 20, '\n') + kPlantedLine));
        break;
      case Log::kPlantedLastWrittenIn2024:
        ASSERT_TRUE(write_file(path, log_at(path) + kPlantedLine));
        ASSERT_NO_FATAL_FAILURE(set_times(path, 1715688000));  // 2024-05-14, noon UTC
        break;
      case Log::kPlantedBeforeTheServerStarted:
        ASSERT_TRUE(write_file(path, log_at(path) + kPlantedLine));
        // Five seconds is enough to come before the server's start and far too little to come
        // before the machine's boot, so a check against the boot time alone would accept this log
        // and fail the row.
        ASSERT_NO_FATAL_FAILURE(set_times(path, before_the_server - 5));
        break;
      case Log::kPlantedForDisplay99:
        // The file lies where this server's log belongs and is recent. Only the path it gives as
        // its own, that of display 99, shows that another server wrote it.
        ASSERT_TRUE(write_file(path, log_at("/var/log/Xorg.99.log") + kPlantedLine));
        break;
      case Log::kNewerPlantedInHome:
      case Log::kNewerPlantedInVarLog:
        // Both after the server's start: the older now, the newer an hour ahead.
        ASSERT_TRUE(write_file(other_path, log_at(other_path)));
        // Only the newer log holds the planted line. Had the doctor read the older one, it would
        // report that no device uses the driver, so the "ok" finding proves which of the two it
        // chose.
        ASSERT_TRUE(write_file(path, log_at(path) + kPlantedLine));
        ASSERT_NO_FATAL_FAILURE(set_times(path, time(nullptr) + 3600));
        break;
      case Log::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
      case Log::kForeignLink:
        // The link's target is a log that would be accepted if it lay at the path itself. The
        // refusal can therefore only come from who owns the link.
        ASSERT_TRUE(write_file(scratch() + "/planted.log", log_at(path) + kPlantedLine));
        ASSERT_NO_FATAL_FAILURE(
            plant_foreign_link((scratch() + "/planted.log").c_str(), path.c_str()));
        break;
    }

    // The limit is what turns a reader stuck on the FIFO into a failed assertion and not a hanging
    // test.
    const Finished text = doctor({}, "doctor-log", Millis(10000));
    ASSERT_TRUE(text.exited) << "the doctor did not finish: " << text.out;
    std::printf("---- txdat doctor, %s (exit %d)\n%s", c.name, text.status, text.out.c_str());
    EXPECT_EQ(text.status, c.status) << text.out << text.err;
    for (const Expect& e : c.expect) {
      // The placeholders are filled in here because neither value is known when the table is
      // built. PATH is replaced first and LINE second, in the text and in the JSON form alike.
      EXPECT_TRUE(has_finding(text.out, {e.level, e.topic,
                                         replaced(replaced(e.text, "PATH", path), "LINE", line)}));
    }
    const Finished json = doctor({"--json"}, "doctor-log-json", Millis(10000));
    ASSERT_TRUE(json.exited);
    const std::string json_path = scratch() + "/doctor-log.json";
    ASSERT_TRUE(write_file(json_path, json.out));
    const Finished parsed =
        run_tool({"python3", "-c", kJsonServer, json_path}, display_name(), scratch() + "/python");
    ASSERT_TRUE(parsed.exited && parsed.status == 0) << parsed.err << "\n" << json.out;
    EXPECT_EQ(parsed.out, replaced(replaced(c.json, "PATH", path), "LINE", line) + "\n");
  }
}

// An Xorg that ran on this display number in 2024 left its log, naming
// "Touch" as the tavrix driver's; now an Xvfb runs there, with no device
// that could be a touch screen. Neither is taken for what it is not.
TEST_F(DoctorTest, AStaleLogOfAnotherServerOnAnXvfbWithoutATouchDevice) {
  ASSERT_NO_FATAL_FAILURE(start_server(Server::kXvfb));
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));
  // The log has to carry the number of the running Xvfb, or the doctor would have no reason to
  // look at it.
  const std::string path = "/var/log/Xorg." + display_name().substr(1) + ".log";
  ASSERT_TRUE(write_file(path,
                         "X.Org X Server 1.21.1.7\n"
                         "(==) Log file: \"" + path + "\", Time: Tue May 14 12:00:00 2024\n"
                         "[    10.200] (II) LoadModule: \"tavrix\"\n"
                         "[    10.300] (II) Using input driver 'tavrix' for 'Touch'\n"));
  // The file's time is what gives the log away: its own "Log file" line names the right path, so
  // that check would let it through.
  ASSERT_NO_FATAL_FAILURE(set_times(path, 1715688000));  // 2024-05-14, noon UTC

  const Finished text = doctor({});
  ASSERT_TRUE(text.exited) << text.err;
  std::printf("---- txdat doctor, a 2024 log on Xvfb (exit %d)\n%s", text.status, text.out.c_str());
  // The status comes from the missing touch device. The stale log gives only a note, which would
  // not raise it.
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(has_finding(text.out, {"note", "tavrix driver",
                                     "the X server's log " + path + " was last written 2024-05-1"}));
  EXPECT_TRUE(has_finding(text.out, {"note", "tavrix driver",
                                     ", so whether the running server uses the tavrix driver is "
                                     "unknown"}));
  // Searched in the whole output and not per finding, so the claim must not appear under any topic
  // or level.
  EXPECT_EQ(text.out.find("uses the tavrix driver for"), std::string::npos) << text.out;
  EXPECT_TRUE(has_finding(text.out, {"problem", "input devices",
                                     "XInput lists \"Xvfb mouse\", \"Xvfb keyboard\", none with "
                                     "the absolute x and y of a touch screen"}));
  const Finished json = doctor({"--json"}, "doctor-json");
  ASSERT_TRUE(json.exited);
  EXPECT_EQ(json.status, 1);
  const std::string json_path = scratch() + "/doctor.json";
  ASSERT_TRUE(write_file(json_path, json.out));
  const Finished parsed =
      run_tool({"python3", "-c", kJsonServer, json_path}, display_name(), scratch() + "/python");
  ASSERT_TRUE(parsed.exited && parsed.status == 0) << parsed.err << "\n" << json.out;
  EXPECT_EQ(parsed.out, "None []\n") << "the stale log's device was taken";
}

// Where the first C1 control (0x80 to 0x9f) stands in `text`, raw or as
// UTF-8 (U+0080 to U+009F); the bytes of other UTF-8 characters are none.
size_t c1_control_at(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    // The lead byte gives the length of the character: 0xc2 to 0xdf start two bytes, 0xe0 to 0xef
    // three and 0xf0 to 0xf4 four. Other bytes are taken alone, among them 0xc0, 0xc1 and a
    // continuation byte with no lead. Without this step the euro sign, 0xe2 0x82 0xac, would be
    // reported for its 0x82.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 1;
    // A sequence counts only if it lies fully within the text and each further byte has the form
    // 10xxxxxx. If not, it is treated as single bytes below.
    bool whole = i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (length > 1 && whole) {
      // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f. The second byte is known to
      // be at least 0x80 here, so the upper bound is enough: 0xc2 0x9b is a control, while 0xc2
      // 0xa0, a no-break space, is passed over whole.
      if (lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return i;
      i += length;
    } else {
      // A byte outside a complete character: 0x9b on its own is a control, a letter is not. The
      // loop moves on by one byte only, so what follows a broken lead byte is still looked at.
      if (lead >= 0x80 && lead <= 0x9f) return i;
      ++i;
    }
  }
  return std::string::npos;
}

// The devices XInput lists, on an Xorg whose devices run on its inputtest
// driver: their names exactly as a test gives them, which no hardware needs.
struct InputDevicesCase {
  const char* name;
  std::vector<DummyInput> devices;
  // Goes to the end of a copy of this server's log at the path the doctor reads. When it is null
  // no log is written there at all.
  const char* planted;  // a line added to the server's own log, or none
  int status;
  std::vector<Expect> expect;
};

// Strings are broken after an escape such as \x9b when a digit follows, because a hex escape takes
// in every hex digit it meets and "\x9b31" would be one oversized character. The first row has
// "Touch" devices and ends with 0; the others have none with absolute axes and end with 1.
const InputDevicesCase kInputDevicesCases[] = {
    // A terminal takes 0x9b, raw or as U+009B in UTF-8, for the start of a
    // command: these names would recolour it. The other C1 controls, from
    // 0x80 to 0x9f (U+009D starts an operating system command), are
    // escaped too, raw or in UTF-8. Other UTF-8 stays as it is.
    {"c1_controls_in_device_names",
     {{"Pad \xc2\x9b" "31m", "Touch"},
      {"Raw \x9b" "31m \x85", "Touch"},
      {"Euro \xe2\x82\xac\xc2\xa0", "Keyboard"},
      {"Ends \x80 \x9f \xc2\x80 \xc2\x85 \xc2\x9d \xc2\x9f", "Keyboard"}},
     "[    42.001] (II) Using input driver 'tavrix' for 'Pad \xc2\x9b" "31m'\n",
     0,
     {{"ok", "tavrix driver", "the X server uses the tavrix driver for \"Pad \\xc2\\x9b31m\""},
      {"ok", "input devices",
       "XInput lists \"Pad \\xc2\\x9b31m\", \"Raw \\x9b31m \\x85\", \"Euro \xe2\x82\xac\xc2\xa0\", "
       "\"Ends \\x80 \\x9f \\xc2\\x80 \\xc2\\x85 \\xc2\\x9d \\xc2\\x9f\""}}},
    {"only_a_keyboard",
     {{"Keys", "Keyboard"}},
     nullptr,
     1,
     {{"problem", "input devices",
       "XInput lists \"Keys\", none with the absolute x and y of a touch screen, so the touch "
       "screen is not among them"}}},
    {"only_a_mouse",
     {{"Mouse", "Pointer"}},
     nullptr,
     1,
     {{"problem", "input devices",
       "XInput lists \"Mouse\", none with the absolute x and y of a touch screen"}}},
};
void PrintTo(const InputDevicesCase& row, std::ostream* out) { *out << row.name; }

class DoctorInputDevices : public DoctorTest,
                           public ::testing::WithParamInterface<InputDevicesCase> {};

TEST_P(DoctorInputDevices, AreShownEscapedAndJudgedByTheirAxes) {
  const InputDevicesCase& c = GetParam();
  if (!xorg_dummy_installed()) GTEST_SKIP() << "Xorg or its dummy driver is not installed";
  // Only the devices differ between rows, while the single 1024x768 output matches the stored
  // record, so the calibration itself gives no problem that could change the status.
  ASSERT_TRUE(xorg_.start({{0, 0, 1024, 768}}, c.devices)) << xorg_.error();
  std::string why;
  x_ = XServer::attach(xorg_.display(), &why);
  ASSERT_TRUE(x_) << why;
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));
  if (c.planted != nullptr) {
    const std::string path = "/var/log/Xorg." + xorg_.display().substr(1) + ".log";
    // The real log is taken as the base and made to name this path as its own. A log that named
    // another path would be put down to another server and its driver line ignored.
    ASSERT_TRUE(write_file(path, log_written_at(xorg_, path) + c.planted));
  }

  const Finished text = doctor({});
  ASSERT_TRUE(text.exited) << text.err;
  std::printf("---- txdat doctor, %s (exit %d)\n%s", c.name, text.status, text.out.c_str());
  EXPECT_EQ(text.status, c.status) << text.out;
  for (const Expect& e : c.expect) EXPECT_TRUE(has_finding(text.out, e));
  // Covers the whole output and not only the expected lines, so a name that is escaped in one
  // finding but printed raw in another is caught as well.
  const size_t control = c1_control_at(text.out);
  if (control != std::string::npos) {
    std::string near;
    // Up to six bytes from the control onwards are shown as hex, for example \xc2\x9b\x33\x31\x6d,
    // so that this message does not carry the control itself.
    for (unsigned char byte : text.out.substr(control, 6)) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", byte);
      near += hex;
    }
    ADD_FAILURE() << "a C1 control reaches the terminal at byte " << control << ": " << near;
  }
}

INSTANTIATE_TEST_SUITE_P(, DoctorInputDevices, ::testing::ValuesIn(kInputDevicesCases), RowName());

// ---- the live check ------------------------------------------------------------

enum class During {
  // What happens to the check once it asks for a touch. kAnotherCalibration is the exception,
  // since the lock is taken before the doctor starts and no prompt is expected.
  kClickWithSimulator,
  kClickWithoutSimulator,
  kNothing,
  kCtrlC,
  kHangUp,
  kQuitKey,
  kClosedPipe,
  kTimer,
  kUserSignal,
  kSampleAfterTheRelease,
  kNoValidSampleBeforeTheClick,
  kAnotherCalibration,
  kServerDies
};

struct TouchCase {
  const char* name;
  During during;
  // Passed to --touch. The rows in which something happens get 10 seconds, more than the action
  // needs, so a run that fell into the timeout would show the wrong finding. The row without a
  // touch takes 2 to keep the test short.
  int seconds;
  int status;
  Expect expect;
};
void PrintTo(const TouchCase& row, std::ostream* out) { *out << row.name; }

// Xvfb lists no device a touch screen could be, a problem of its own: every
// row ends with status 1, the live check's finding tells them apart.
const TouchCase kTouchCases[] = {
    {"simulator_and_one_click",
     During::kClickWithSimulator,
     10,
     1,
     {"ok", "live check",
      "button 1 at (300, 200): the driver renewed CalibData before the release: raw ("}},
    {"a_click_but_no_driver",
     During::kClickWithoutSimulator,
     10,
     1,
     {"problem", "live check",
      "button 1 at (300, 200): the press reached the X server, but the driver did not renew "
      "/etc/tavrix/CalibData"}},
    {"no_simulator_times_out",
     During::kNothing,
     2,
     1,
     {"problem", "live check", "no touch came within 2 s; CalibStart is removed again."}},
    {"ctrl_c",
     During::kCtrlC,
     10,
     1,
     {"problem", "live check", "stopped by Interrupt before a touch came and went"}},
    {"hang_up",
     During::kHangUp,
     10,
     1,
     {"problem", "live check", "stopped by Hangup before a touch came and went"}},
    // What a terminal's ^\\, a closed pipe, a timer or a stray signal sends:
    // each would end the check by its default and leave the driver in
    // calibration mode.
    {"quit_key",
     During::kQuitKey,
     10,
     1,
     {"problem", "live check", "stopped by Quit before a touch came and went"}},
    {"closed_pipe",
     During::kClosedPipe,
     10,
     1,
     {"problem", "live check", "stopped by Broken pipe before a touch came and went"}},
    {"timer",
     During::kTimer,
     10,
     1,
     {"problem", "live check", "stopped by Alarm clock before a touch came and went"}},
    {"user_signal",
     During::kUserSignal,
     10,
     1,
     {"problem", "live check", "stopped by User defined signal 1 before a touch came and went"}},
    {"sample_after_the_release",
     During::kSampleAfterTheRelease,
     10,
     1,
     {"problem", "live check",
      "button 1 at (300, 200): CalibData was renewed only after the release (within "}},
    // A renewed file that holds no sample is no renewal.
    {"no_valid_sample_before_the_click",
     During::kNoValidSampleBeforeTheClick,
     10,
     1,
     {"problem", "live check",
      "button 1 at (300, 200): the press reached the X server, but the driver did not renew "
      "/etc/tavrix/CalibData; "}},
    {"another_calibration_holds_the_lock",
     During::kAnotherCalibration,
     10,
     1,
     {"problem", "live check", "not run: another calibration holds /etc/tavrix"}},
    // Xlib ends the program when the server goes; CalibStart must go first.
    {"x_server_dies",
     During::kServerDies,
     10,
     1,
     {"problem", "display", "lost the connection to display :"}},
};

class DoctorTouch : public DoctorTest, public ::testing::WithParamInterface<TouchCase> {};

// Prepares the simulator or the lock, starts the doctor in the background, waits for its prompt,
// does what the row says and then reads the result. Whatever ends the wait, CalibStart must be
// seen while the check waits and be gone when the program has ended.
TEST_P(DoctorTouch, RaisesCalibStartOnlyWhileItWaitsForOneTouch) {
  const TouchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_server(Server::kXvfb));
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));

  std::unique_ptr<Child> simulator;
  if (c.during == During::kClickWithSimulator) {
    simulator = std::make_unique<Child>(
        std::vector<std::string>{kSimdriver, "--verbose"},
        std::map<std::string, std::string>{{"DISPLAY", display_name()}}, scratch() + "/simdriver");
    const std::string log = scratch() + "/simdriver.err";
    // The simulator has to be watching the display before the click comes, or it would miss it and
    // the row would look like one without a driver.
    ASSERT_TRUE(wait_until(
        [&] { return read_file(log).value_or("").find("watching display") != std::string::npos; },
        Millis(5000)))
        << read_file(log).value_or("");
  }
  // -1 means that no lock was taken, which the clean-up after the run tests for.
  int lock_fd = -1;
  if (c.during == During::kAnotherCalibration) {
    lock_fd = hold_run_lock();
    ASSERT_GE(lock_fd, 0);
  }

  // Read before the program starts, so the measured time includes its start-up and can only be
  // longer than the wait itself. That is fine for the lower bound checked below.
  const auto started = Clock::now();
  Child doctor_run({kTxdat, "doctor", "--touch", std::to_string(c.seconds)},
                   {{"DISPLAY", display_name()}}, scratch() + "/doctor-touch");
  const std::string prompt_log = scratch() + "/doctor-touch.err";
  bool calib_start_seen = false;
  // With the lock held elsewhere the check does not run and so does not prompt. Waiting for the
  // prompt would only use up the five seconds and fail.
  if (c.during != During::kAnotherCalibration) {
    // The prompt shows that the check is ready. A click or a signal sent earlier would meet a
    // program that is not yet watching or has not yet set up its handling.
    ASSERT_TRUE(wait_until(
        [&] {
          return read_file(prompt_log).value_or("").find("touch the screen once") !=
                 std::string::npos;
        },
        Millis(5000)));
    // Read as soon as the prompt is seen, so CalibStart must be in place before the user is asked
    // to touch: a touch made at once has to find the driver in calibration mode already.
    calib_start_seen = read_file(kCalibStart).value_or("") == "OK";
  }
  if (c.during == During::kNoValidSampleBeforeTheClick) {
    // Renews the file before the press with contents that are no sample. A check that looked only
    // at the file's time would take this for the driver's answer.
    ASSERT_TRUE(write_file(kCalibData, "0 0 0"));
  }
  if (c.during == During::kClickWithSimulator || c.during == During::kClickWithoutSimulator ||
      c.during == During::kSampleAfterTheRelease || c.during == During::kNoValidSampleBeforeTheClick) {
    // The finding repeats this position as "button 1 at (300, 200)", so the numbers here and in
    // the table belong together. click returns after press and release.
    ASSERT_TRUE(click(display_name(), 300, 200));
  }
  if (c.during == During::kSampleAfterTheRelease) {
    // Well after the release, well within the second the check waits.
    std::this_thread::sleep_for(Millis(300));
    // A sample that is valid in itself, so the finding has to rest on its coming after the
    // release.
    ASSERT_TRUE(write_file(kCalibData, "1500 1600 0"));
  }
  const std::map<During, int> stop_signals = {{During::kCtrlC, SIGINT},     {During::kHangUp, SIGHUP},
                                              {During::kQuitKey, SIGQUIT},   {During::kClosedPipe, SIGPIPE},
                                              {During::kTimer, SIGALRM},     {During::kUserSignal, SIGUSR1}};
  // count comes first because at() throws std::out_of_range for rows that send no signal.
  if (stop_signals.count(c.during) != 0) kill(doctor_run.pid(), stop_signals.at(c.during));
  if (c.during == During::kServerDies) {
    x_->kill_server();
    // The handle is dropped together with the server, and x_ is empty from here on. Nothing after
    // this point may ask for display_name().
    x_.reset();
  }

  const Finished done = doctor_run.finish(Millis(20000));
  const long took =
      static_cast<long>(std::chrono::duration_cast<Millis>(Clock::now() - started).count());
  // Released only after the doctor has ended, so the lock was held for its whole run. The
  // assertions that can leave the test come later.
  if (lock_fd >= 0) close(lock_fd);
  ASSERT_TRUE(done.exited) << done.err;
  std::printf("---- txdat doctor --touch %d, %s (exit %d, %ld ms)\n%s", c.seconds, c.name,
              done.status, took, done.out.c_str());
  EXPECT_EQ(done.status, c.status) << done.out << done.err;
  EXPECT_TRUE(has_finding(done.out, c.expect));
  // Checked for every row, the signals and the lost server included. A file left behind would keep
  // the driver in calibration mode after the program is gone.
  EXPECT_FALSE(exists(kCalibStart)) << "CalibStart was left behind";
  if (c.during != During::kAnotherCalibration) {
    EXPECT_TRUE(calib_start_seen) << "no CalibStart while waiting";
  }
  if (c.during == During::kNothing) {
    // The row waits 2 seconds, so 2000 ms is the least it can take. There is no upper check apart
    // from the limit given to finish, since a loaded machine may be slow.
    EXPECT_GE(took, 2000) << "gave up before the timeout";
  }

  if (c.during == During::kClickWithSimulator) {
    long x = 0, y = 0, aux = -1;
    // Reads the sample the simulator left. All three numbers must be there before they are used to
    // build the expected text.
    ASSERT_EQ(sscanf(read_file(kCalibData).value_or("").c_str(), "%ld %ld %ld", &x, &y, &aux), 3);
    // The table can check only the start of this finding, because the raw values are the
    // simulator's. Here they are compared with the file, so the doctor must report the sample
    // itself and not values of its own.
    EXPECT_TRUE(has_finding(done.out, {"ok", "live check",
                                       "raw (" + std::to_string(x) + ", " + std::to_string(y) +
                                           "), aux " + std::to_string(aux)}));
  }
}

INSTANTIATE_TEST_SUITE_P(, DoctorTouch, ::testing::ValuesIn(kTouchCases), RowName());

// What another program left at CalibStart: Kivo's start-up removes it and
// raises its own, so the live check must do the same and run.
enum class AtCalibStart { kFifo, kForeignLink, kDanglingLink, kEmptyDirectory };

// The row says only what stands at the path. All rows expect the same result, a raised CalibStart
// and a plain timeout, because the planted entry must make no difference.
struct CalibStartCase {
  const char* name;
  AtCalibStart planted;
};
void PrintTo(const CalibStartCase& row, std::ostream* out) { *out << row.name; }

const CalibStartCase kCalibStartCases[] = {
    {"fifo", AtCalibStart::kFifo},
    {"foreign_link_to_a_root_only_file", AtCalibStart::kForeignLink},
    {"dangling_link", AtCalibStart::kDanglingLink},
    {"empty_directory", AtCalibStart::kEmptyDirectory},
};

class DoctorCalibStart : public DoctorTest, public ::testing::WithParamInterface<CalibStartCase> {};

TEST_P(DoctorCalibStart, IsTakenAsKivosStartUpTakesIt) {
  const CalibStartCase& c = GetParam();
  const char kRootOnly[] = "/etc/kivo-e2e/root-only";
  ASSERT_NO_FATAL_FAILURE(start_server(Server::kXvfb));
  ASSERT_NO_FATAL_FAILURE(store_default_settings(sound_record(1024, 768)));
  // A file that only root may read or write, used as the target of the foreign link. Its state is
  // recorded next and compared at the end, to show that nothing was written through the link.
  ASSERT_TRUE(write_file(kRootOnly, "secret\n", 0600));
  const std::string root_only_before = file_state(kRootOnly);
  switch (c.planted) {
    case AtCalibStart::kFifo:
      ASSERT_EQ(mkfifo(kCalibStart, 0644), 0);
      break;
    case AtCalibStart::kForeignLink:
      ASSERT_NO_FATAL_FAILURE(plant_foreign_link(kRootOnly, kCalibStart));
      break;
    case AtCalibStart::kDanglingLink:
      ASSERT_EQ(symlink("/etc/kivo-e2e/nothing-here", kCalibStart), 0);
      break;
    case AtCalibStart::kEmptyDirectory:
      ASSERT_EQ(mkdir(kCalibStart, 0755), 0);
      break;
  }

  Child doctor_run({kTxdat, "doctor", "--touch", "1"}, {{"DISPLAY", display_name()}},
                   scratch() + "/doctor-touch");
  const std::string prompt_log = scratch() + "/doctor-touch.err";
  bool calib_start_raised = false;
  // Read only once it is a regular file: opening the planted FIFO would wait.
  auto look = [&] {
    // file_state describes a regular file with a text that begins with "file ", and the && keeps
    // read_file away from anything else. Once seen, the result is kept, since CalibStart is
    // removed again before the test ends.
    calib_start_raised = calib_start_raised || (file_state(kCalibStart).rfind("file ", 0) == 0 &&
                                                read_file(kCalibStart).value_or("") == "OK");
  };
  // The result is not checked here. If the prompt does not come, the assertions below fail with
  // the program's output, which says more than a timeout.
  wait_until(
      [&] {
        look();
        return read_file(prompt_log).value_or("").find("touch the screen once") != std::string::npos;
      },
      Millis(5000));
  // In the last pass the look came before the prompt was read, so CalibStart may have been raised
  // between the two. One more look, within the second the check waits, closes that gap.
  look();
  const Finished done = doctor_run.finish(Millis(10000));

  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 1) << done.out << done.err;
  EXPECT_TRUE(calib_start_raised) << "no CalibStart while waiting\n" << done.out << done.err;
  // The ordinary timeout finding proves that the check ran in full on a CalibStart of its own and
  // did not stop at the planted entry.
  EXPECT_TRUE(has_finding(done.out, {"problem", "live check", "no touch came within 1 s; CalibStart is removed again."}))
      << done.out;
  EXPECT_EQ(done.out.find("cannot raise CalibStart"), std::string::npos) << done.out;
  EXPECT_FALSE(exists(kCalibStart)) << "CalibStart was left behind";
  // The contents and attributes that file_state reports are the same as before, so the link was
  // removed and its target left alone.
  EXPECT_EQ(file_state(kRootOnly), root_only_before);
}

INSTANTIATE_TEST_SUITE_P(, DoctorCalibStart, ::testing::ValuesIn(kCalibStartCases), RowName());

}  // namespace
}  // namespace e2e
