// The X server's log read for the devices bound to the tavrix driver, and
// the places a display's log is looked for.
#include "xorg_log.h"

#include <gtest/gtest.h>

namespace {

// Flattens a list into one string, so that a single comparison checks names, lines, order and
// count. Each entry ends in a blank, which the expected strings must have too; an empty list gives
// "".
std::string devices(const std::vector<LogDevice>& list) {
  std::string text;
  for (const LogDevice& d : list) text += d.device + "@" + std::to_string(d.line) + " ";
  return text;
}

TEST(XorgLog, NamesTheDevicesTheDriverTookWithTheirLines) {
  const struct {
    const char* name;
    const char* log;
    const char* bound;   // "device@line ..."
    const char* failed;
    // Lines count from 1, so 0 can mean that there is none. In the row without a module, the 4 is
    // the line saying that no input driver matches, not the earlier load errors.
    int no_module_line;
  } rows[] = {
      {"single_quotes_as_xorg_21_writes",
       "[    10.1] (II) LoadModule: \"tavrix\"\n"
       "[    10.2] (II) Using input driver 'tavrix' for 'Touch'\n",
       "Touch@2 ", "", 0},
      {"double_quotes_of_older_servers",
       "[     5.0] (II) Using input driver 'tavrix' for \"Touch\"\n", "Touch@1 ", "", 0},
      {"a_name_holding_the_other_quote_and_blanks",
       "(II) Using input driver 'tavrix' for \"ACME 'Kiosk' Panel\"\n",
       "ACME 'Kiosk' Panel@1 ", "", 0},
      {"a_name_holding_its_own_quote_ends_at_the_last_one",
       "(II) Using input driver 'tavrix' for 'Bob's Panel'\n"
       "(II) Using input driver 'tavrix' for \"Door \"B\" Pad\"\n"
       "(EE) PreInit returned 2 for \"Door \"B\" Pad\"\n",
       "Bob's Panel@1 ", "Door \"B\" Pad@3 ", 0},
      {"two_devices_among_other_drivers",
       "(II) Using input driver 'libinput' for 'Power Button'\n"
       "(II) Using input driver 'tavrix' for 'Touch A'\n"
       "(II) Using input driver 'evdev' for 'Touch B'\n"
       "(II) Using input driver 'tavrix' for 'Touch B'\n",
       "Touch A@2 Touch B@4 ", "", 0},
      {"another_driver_whose_name_begins_alike",
       "(II) Using input driver 'tavrix2' for 'Touch'\n", "", "", 0},
      {"preinit_failed_undoes_the_binding",
       "(II) Using input driver 'tavrix' for 'Touch'\n"
       "(EE) PreInit returned 8 for \"Touch\"\n"
       "(II) UnloadModule: \"tavrix\"\n",
       "", "Touch@2 ", 0},
      {"preinit_of_another_device_leaves_it",
       "(II) Using input driver 'tavrix' for 'Touch'\n"
       "(EE) PreInit returned 2 for \"Mouse\"\n",
       "Touch@1 ", "", 0},
      {"no_module_installed",
       "(II) LoadModule: \"tavrix\"\n"
       "(WW) Warning, couldn't open module tavrix\n"
       "(EE) Failed to load module \"tavrix\" (module does not exist, 0)\n"
       "(EE) No input driver matching `tavrix'\n",
       "", "", 4},
      {"nothing_about_input", "(II) Loading /usr/lib/xorg/modules/drivers/dummy_drv.so\n", "", "",
       0},
      {"unterminated_name_and_no_newline_at_the_end",
       "(II) Using input driver 'tavrix' for 'Touch\n(II) Using input driver 'tavrix' for 'Pad'",
       "Pad@2 ", "", 0},
      {"empty_log", "", "", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The driver's name is compared whole, which is why a binding to 'tavrix2' gives no device.
    const XorgLogScan scan = scan_xorg_log(row.log, "tavrix");
    EXPECT_EQ(devices(scan.bound), row.bound);
    EXPECT_EQ(devices(scan.failed), row.failed);
    EXPECT_EQ(scan.no_module_line, row.no_module_line);
  }
}

// The file a log names as its own tells which server wrote it.
TEST(XorgLog, TheFileTheLogNamesAsItsOwn) {
  // The first "Log file:" line decides, whatever marker stands before it, and later ones are
  // ignored. The "Log file renamed" line also holds paths but must not be taken for it.
  const struct {
    const char* name;
    const char* log;
    const char* log_file;
  } rows[] = {
      {"the_line_xorg_writes_at_its_start",
       "(--) Log file renamed from \"/var/log/Xorg.pid-7.log\" to \"/var/log/Xorg.1.log\"\n"
       "X.Org X Server 1.21.1.7\n"
       "[     5.1] (==) Log file: \"/var/log/Xorg.1.log\", Time: Tue May 14 12:00:00 2024\n",
       "/var/log/Xorg.1.log"},
      {"the_first_line_only",
       "(++) Log file: \"/tmp/a.log\", Time: x\n(++) Log file: \"/tmp/b.log\", Time: y\n",
       "/tmp/a.log"},
      {"none", "(II) Using input driver 'tavrix' for 'Touch'\n", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(scan_xorg_log(row.log, "tavrix").log_file, row.log_file) << row.name;
  }
}

TEST(XorgLog, DisplayNumbersOfLocalDisplaysOnly) {
  // -1 stands for every string that gives no local display. A screen suffix is dropped, so ":12.0"
  // is 12, and "unix:3" counts as local, while a host name does not, not even localhost. Trailing
  // letters and an overlong number are refused rather than cut short.
  const struct {
    const char* display;
    int number;
  } rows[] = {{":0", 0},        {":12.0", 12},   {"unix:3", 3},  {":1.1", 1},
              {"host:0", -1},   {"localhost:10.0", -1},          {":", -1},
              {":x", -1},       {":1x", -1},     {"", -1},       {":99999999", -1}};
  for (const auto& row : rows) {
    EXPECT_EQ(local_display_number(row.display), row.number) << row.display;
  }
}

TEST(XorgLog, TheSystemLogFirstThenTheUsersOwn) {
  // The comparison includes the order, since the paths are listed in the order of looking. With an
  // empty third argument the user's log is sought under .local/share in the home directory.
  EXPECT_EQ(xorg_log_paths(0, "/home/kiosk", ""),
            (std::vector<std::string>{"/var/log/Xorg.0.log",
                                      "/home/kiosk/.local/share/xorg/Xorg.0.log"}));
  // A data directory that is given replaces the home's .local/share entirely; only "xorg" and the
  // file name are added to it.
  EXPECT_EQ(xorg_log_paths(7, "/home/kiosk", "/srv/data"),
            (std::vector<std::string>{"/var/log/Xorg.7.log", "/srv/data/xorg/Xorg.7.log"}));
  // A relative home is no place to read from.
  EXPECT_EQ(xorg_log_paths(1, "kiosk", ""), (std::vector<std::string>{"/var/log/Xorg.1.log"}));
}

}  // namespace
