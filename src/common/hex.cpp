#include "common/hex.h"

namespace corvane {
namespace {

std::string hex_bytes(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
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
    while (value != 0 || static_cast<int>(out.size()) < digits) {
        out.insert(out.begin(), kUpper[value & 0x0F]);
        value >>= 4;
    }
    return out;
}

std::string hex_bytes_upper(std::span<const std::uint8_t> bytes) { return hex_bytes(bytes, kUpper); }
std::string hex_bytes_lower(std::span<const std::uint8_t> bytes) { return hex_bytes(bytes, kLower); }

}  // namespace corvane
