#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// At most `max_characters` characters of `text` as valid UTF-8, for showing a peer's text in a message:
// each byte that does not start a well-formed character becomes U+FFFD, and a cut text ends in "…"
// (which counts as one of the characters).
std::string readable_excerpt(std::string_view text, std::size_t max_characters);

}  // namespace corvane
