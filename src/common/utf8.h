#pragma once

#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvane
