#pragma once

// Variable names in their two forms. Calculator files hold a name as the calculator stores it: up to 8
// bytes of tokens and characters of its own character set (AA 00 is Str1, 5D 00 is L₁, 5B is θ). The
// link speaks names as UTF-8 text ("Str1", "L₁", "θ"). One table serves both directions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::usb {

// The text the calculator's link uses for a file's name field (up to 8 bytes, NUL-padded; a two-byte
// token may hold a zero byte), for a variable of type `type` (some types have fixed names: Window).
std::string calculator_name(std::span<const std::uint8_t> file_name, std::uint8_t type);

// The inverse: the name field a file holds for the link's name `text` (at most 8 bytes, without the
// padding). Characters the calculator's character set cannot hold become '?'.
std::vector<std::uint8_t> file_name_of(std::string_view text, std::uint8_t type);

// A name as the calculator spoke it on the link, as UTF-8 anyone can read: its own bytes where they are
// well-formed, U+FFFD for each byte that is not.
std::string readable_name(std::span<const std::uint8_t> name);

}  // namespace corvane::usb
