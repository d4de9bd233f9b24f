#pragma once

// Writing a file the user asked to save, so that it is either there whole or not at all: the bytes go to
// a temporary file beside it (created new under a random name, never through a link), are flushed to the
// disk, and only then take the file's name. The window's save_files and the command-line forms write
// through here. One file per platform (file_store_posix.cpp, file_store_windows.cpp).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace corvane {

// Writes `data` as `path`, replacing a file of that name (the user named it, or confirmed replacing it in
// the dialog). A symbolic link at `path` is replaced, never followed. The error is the system's
// description ("Permission denied").
Result<> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Writes `data` as `path` only if nothing has that name yet, decided at the moment the name is taken (a
// file that appears meanwhile is never overwritten). False: the name is taken, nothing was written.
Result<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Writes `data` into `folder` as `name` (a safe file name, see file_names.h) or, when that is taken, the
// first free numbered name ("Str1 (2).8xs"); never over anything. The path it was written as.
Result<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, std::string_view name,
                                               std::span<const std::uint8_t> data);

}  // namespace corvane
