#pragma once

// The simulated calculator's screen: 320 × 240 pixels, RGB565.

#include <cstdint>
#include <vector>

namespace corvane::sim {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 240;

// A home screen as a TI-84 Plus CE shows it: the status bar, an entry line with its cursor, and the
// previous entry's answer; row by row.
std::vector<std::uint16_t> home_screen();

}  // namespace corvane::sim
