// Texts kept byte for byte, odd spacing and all: the driver side's scripts and
// the people who read its logs match them, so no rewording reaches them.
// New messages say "[Kivo] " (Kivo) or "txdat: " (txdat) and stay where they are used.
#pragma once

namespace kept {

// Kivo's usage, printed when the argument count is wrong.
inline constexpr char kUsage[] = "[Kivo] Kivo [4|9|16|25] <config_file>\n";
inline constexpr char kUsageExample[] = "[Kivo]   ex: Kivo 4\n";
inline constexpr char kUsageExampleWithFile[] = "[Kivo]   ex: Kivo 4 %s\n";

// CalibStart could not be created: the path.
inline constexpr char kCreateFailed[] = "[Kivo] create %s failed!\n";

// A number missing from a file: the unit and the function that read it.
inline constexpr char kShortData[] = "In file %s, function %s: error or return less than expected data\n";
// Kivo's line for each of the sample's three numbers that met the end of CalibData instead.
inline constexpr char kSampleEndedEarly[] =
    "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data\n";

// The settings store: the path.
inline constexpr char kSettingsMissing[] = "[TAVRIX] Config file %s does not exist !\n";
inline constexpr char kSettingsLoaded[] = "[TAVRIX] Loading config file %s OK !\n";
inline constexpr char kCannotWrite[] = "Cannot write to %s\n";
inline constexpr char kShortWrite[] = "Warning, fwrite() not complete!\n";

// The RandR version the server offers: major, minor.
inline constexpr char kRandrVersion[] = "Tavrix: Using X RandR Extension %d.%d\n";

// What a raised flag file holds: these two bytes, no line end.
inline constexpr char kFlagContent[] = "OK";

}  // namespace kept
