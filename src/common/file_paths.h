#pragma once

// Paths from our text and back. Our text is UTF-8 on every system; a path is made from it and shown as it
// here, never through the narrow conversions of std::filesystem, which on Windows go through the ANSI code
// page and turn every letter outside it into something else ("Ã¤" for "ä").

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace corvane
