// Finds the RandR output name of the touch monitor in the X configuration
// files that set up the tavrix input driver.
#pragma once

#include <string>
#include <vector>

// Size of the name buffer: an output name of at most 31 characters.
inline constexpr int kMonitorNameSize = 32;

// The line that decided the lookup, for a report; Kivo itself does not ask.
struct MonitorNameOrigin {
  std::string path;  // the file as it was opened; "" when no line decided
  int line = 0;      // counting from 1; a line read in pieces keeps its number
  // The main file's Option "Monitor" line without a value, which ends the
  // search with "CRT1", rather than a line that named the monitor.
  bool ended_without_value = false;
};

// Fills monitor_name with "CRT1", then with the first name that one of the
// configuration sources yields. Returns whether a source yielded a name (when
// none did, the buffer holds "CRT1"). Prints nothing. `origin`,
// when given, receives the line that decided; `too_long`, when given, the
// first name passed over for being longer than 31 characters ("" for none).
// Neither changes anything else.
bool find_touch_monitor_name(char monitor_name[kMonitorNameSize], MonitorNameOrigin* origin = nullptr,
                             std::string* too_long = nullptr);

// A name one source yields, read on its own.
struct MonitorNameSource {
  std::string name;
  MonitorNameOrigin origin;
};

// The name each source yields when it is read on its own, in the order the
// lookup reads them: the first is the one Kivo takes, any other is not used.
// Reads as the lookup does; prints nothing.
std::vector<MonitorNameSource> find_monitor_names_of_every_source();

// A line the lookup passes over although it looks meant for it.
enum class NearMissKind {
  other_file,     // a Monitor option for a tavrix device in another xorg.conf.d file
  case_differs,   // an Option "Monitor" or Driver "tavrix" written in another case
  commented_out,  // a Monitor option on a comment line
  unquoted,       // a snippet's Option "Monitor" whose name stands without double quotes
};
struct MonitorNearMiss {
  NearMissKind kind;
  std::string path;  // the file as it was opened
  int line;          // counting from 1
  std::string name;  // the output it names; "" for a Driver line
};

// The near misses of the xorg.conf.d directories and the main xorg.conf, in
// the order the lookup reads them. Reads as the lookup does; prints nothing.
std::vector<MonitorNearMiss> find_monitor_near_misses();

// Turns every tab, space and vertical tab of text into a terminator, over the
// length the text had on entry, so it ends at its first blank. Returns false
// when given no text.
bool cut_at_blanks(char* text);

// Test seam: every configuration path is read below root from now on ("" reads
// the real paths again). Only test code calls this; the program never does.
void set_monitor_config_root_for_testing(const std::string& root);
