#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// "0x" is not included: callers write it where the message wants it.
std::string hex_upper(std::uint64_t value, int digits);
std::string hex_bytes_upper(std::span<const std::uint8_t> bytes);
std::string hex_bytes_lower(std::span<const std::uint8_t> bytes);
// The bytes of an even number of hexadecimal digits (either case), or nothing.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

}  // namespace corvane
