#pragma once

// The folders the system sets aside for a program: one for temporary files, and the user's own folder for
// a program's data. One file per platform (system_folders_posix.cpp, system_folders_windows.cpp).

#include <filesystem>

#include "common/result.h"

namespace corvane {

// Temporary files: $TMPDIR or /tmp; on Windows GetTempPathW (%TMP%, %TEMP%, the profile's Temp).
Result<std::filesystem::path> temporary_folder();

// Where this user's programs keep their data, without a program's own folder in it: $XDG_DATA_HOME or
// ~/.local/share; on Windows the local application data folder (SHGetKnownFolderPath, FOLDERID_LocalAppData).
Result<std::filesystem::path> user_data_folder();

}  // namespace corvane
