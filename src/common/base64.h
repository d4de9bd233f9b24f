#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane {

enum class Base64Alphabet { Standard, Url };  // "+/" or "-_"
enum class Base64Padding { Forbidden, Required };

// Strict Base64: only the alphabet's characters (no white space), padding exactly as asked, and the
// unused bits of the last character zero, so that every byte string has one encoding. The error is a
// short description of the first fault ("invalid character '%' at offset 3", "invalid input length").
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                Base64Padding padding);

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding);

}  // namespace corvane
