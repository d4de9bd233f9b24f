/*
 * Turns numbers and byte runs into hexadecimal text and back; the two digit tables are shared by
 * the byte helpers, which differ only in the table they pass.
 */
#include "common/hex.h"

namespace corvane {
namespace {

std::string hex_bytes(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high nibble goes first, so the byte 0x3C becomes "3C" with kUpper or "3c" with
        // kLower.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

constexpr const char* kUpper = "0123456789ABCDEF";
constexpr const char* kLower = "0123456789abcdef";

}  // namespace

std::string hex_upper(std::uint64_t value, int digits) {
    std::string out;
    // Digits are prepended lowest first until the value is used up and the width is reached: 0xAB
    // with 4 gives "00AB", while 0x12345 with 2 still gives all five digits.
    while (value != 0 || static_cast<int>(out.size()) < digits) {
        out.insert(out.begin(), kUpper[value & 0x0F]);
        value >>= 4;
    }
    return out;
}

std::string hex_bytes_upper(std::span<const std::uint8_t> bytes) { return hex_bytes(bytes, kUpper); }
std::string hex_bytes_lower(std::span<const std::uint8_t> bytes) { return hex_bytes(bytes, kLower); }

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
    // An odd length is refused up front, which also keeps text[i + 1] inside the text; empty text
    // gives an empty vector.
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

}  // namespace corvane
