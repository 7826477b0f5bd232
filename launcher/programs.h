// The programs the menu's launcher starts, by absolute path so that the
// session's PATH chooses nothing, and the arguments it gives them.
#pragma once

#include "kivo_paths.h"
#include "tavrix_files.h"

// pkexec is the system's; Kivo's programs are where this build installs them.
inline constexpr char kPkexecProgram[] = "/usr/bin/pkexec";
inline constexpr char kKivoProgram[] = KIVO_INSTALLED_BINDIR "/Kivo";
inline constexpr char kVerifyProgram[] = KIVO_INSTALLED_BINDIR "/kivo-verify";
inline constexpr char kTxdatProgram[] = KIVO_INSTALLED_BINDIR "/txdat";

// Kivo's run from the menu: the on-screen line for the person at the panel,
// nine targets, ended unsaved when nobody touches for two minutes.
inline constexpr const char* kKivoArguments[] = {"--guide", "--timeout", "120", "9"};
// The check, read back as JSON; its own idle limit ends it unconfirmed.
inline constexpr const char* kVerifyArguments[] = {"--json"};
// The polkit rule of a kiosk may grant exactly this command line.
inline constexpr const char* kUndoArguments[] = {"undo"};

// The launcher names no settings file, so Kivo and txdat take the default.
inline constexpr const char* kSettingsPath = tavrix::kDefaultSettings;
