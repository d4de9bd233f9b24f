#pragma once

// Writing a file the user asked to save, so that it is either there whole or not at all: the bytes go to
// a temporary file beside it, are flushed to the disk, and only then take the file's name. One file per
// platform (file_store_posix.cpp).

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace corvane {

// Writes `data` as `path`, replacing a file of that name (the user confirmed that in the dialog). The
// error is the system's description ("Permission denied").
Result<> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Writes `data` as `path` only if nothing has that name yet, decided at the moment the name is taken (a
// file that appears meanwhile is never overwritten). False: the name is taken, nothing was written.
Result<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace corvane
