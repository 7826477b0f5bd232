// The files through which Kivo meets the tavrix driver and its update tool:
// their fixed paths, the driver directory and the "OK" flag files.
#pragma once

#include <cstddef>
#include <string>

namespace tavrix {

// Fixed paths as the driver side knows them.
inline constexpr const char kDirectory[] = "/etc/tavrix";
inline constexpr const char kDefaultSettings[] = "/etc/tavrix/tavrix.dat";
inline constexpr const char kSettingChange[] = "/etc/tavrix/SettingChange";
inline constexpr const char kCalibOk[] = "/etc/tavrix/CalibOK";
inline constexpr const char kCalibStart[] = "/etc/tavrix/CalibStart";
inline constexpr const char kCalibData[] = "/etc/tavrix/CalibData";
inline constexpr const char kUpdateTool[] = "/usr/sbin/tx-update";

// The path the program really uses for one of the fixed paths above. It is the
// path itself unless a test moved the whole tree under a directory of its own.
std::string system_path(const char* fixed_path);

// Test seam: every fixed path is taken below `root` from now on ("" restores
// the real paths). Only test code calls this; the shipped program never does.
void set_file_root_for_testing(const std::string& root);

// Writes every byte, going on after partial writes and interruptions.
bool write_all(int fd, const void* data, size_t size);

// The directory part of a path: "." for a bare name, "/" for a name at the root.
std::string directory_of(const std::string& path);

// Creates the driver directory with mode 0775 when it is missing. The result
// is not checked: whatever needs the directory reports its own failure.
void ensure_tavrix_directory();

enum class FlagMode {
  kAsCreated,     // keeps the creation mode (CalibStart)
  kWorldWritable  // set to 0666 after writing, so the driver side can clear it
};

// Writes the two bytes "OK" to a flag file, creating or emptying it. A symbolic
// link or a non-regular file at the path is refused rather than followed, and
// the mode is set through the open descriptor, so a planted link can neither
// truncate nor re-mode another file. Returns whether the flag holds "OK".
bool raise_flag(const char* fixed_path, FlagMode mode);

}  // namespace tavrix
