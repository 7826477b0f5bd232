// Finds the RandR output name of the touch monitor in the X configuration
// files that set up the tavrix input driver.
#pragma once

#include <string>

// Size of the name buffer: an output name of at most 31 characters.
inline constexpr int monitor_name_size = 32;

// Fills monitor_name with "CRT1", then with the first name that one of the
// configuration sources yields. Returns 1 when a source yielded a name and 0
// when none did (the buffer then holds "CRT1"). Prints nothing.
int find_touch_monitor_name(char monitor_name[monitor_name_size]);

// Turns every tab, space and vertical tab of text into a terminator, over the
// length the text had on entry, so it ends at its first blank. Returns 1, or 0
// when given no text.
int cut_at_blanks(char* text);

// Test seam: every configuration path is read below root from now on ("" reads
// the real paths again). Only test code calls this; the program never does.
void set_monitor_config_root_for_testing(const std::string& root);
