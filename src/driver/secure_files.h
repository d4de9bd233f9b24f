#pragma once

// The two files the unprivileged program and its elevated copy share, handled so that the elevated
// copy cannot be pointed at anything but a plain file of the user who asked.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace corvane::driver {

// Creates `directory` (and missing parents) with mode 0700 if needed, then checks, without following
// links, that it is a directory owned by this user; an existing one of ours is narrowed to 0700.
// Failure: the reason, in the system's words.
Result<> prepare_work_directory(const std::filesystem::path& directory);

// Writes `text` to `path` in the elevated installer: opened without following a link, only as a
// regular file with a single name, truncated once that is known, and handed to the user in
// `owner_uid` (the user who asked for the elevation) when given.
Result<> write_result_file(const std::filesystem::path& path, const std::string& text,
                           std::optional<unsigned> owner_uid);

// The uid of the user who asked for the elevation, from pkexec's PKEXEC_UID, if set and valid.
std::optional<unsigned> requesting_uid();

// The whole file as text; a missing or unreadable file is the empty text.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace corvane::driver
