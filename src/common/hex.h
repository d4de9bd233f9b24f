#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane {

// "0x" is not included: callers write it where the message wants it.
std::string hex_upper(std::uint64_t value, int digits);
std::string hex_bytes_upper(std::span<const std::uint8_t> bytes);
std::string hex_bytes_lower(std::span<const std::uint8_t> bytes);

}  // namespace corvane
