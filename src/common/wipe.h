#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// Overwrites memory with zeros in a way the compiler may not leave out, for downloaded contents that
// must not linger in memory once they are no longer needed.
void wipe(std::span<std::uint8_t> bytes) noexcept;
inline void wipe(std::vector<std::uint8_t>& bytes) noexcept { wipe(std::span(bytes)); }
inline void wipe(std::string& text) noexcept {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

}  // namespace corvane
