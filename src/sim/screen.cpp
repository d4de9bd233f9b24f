#include "sim/screen.h"

namespace corvane::sim {
namespace {

constexpr std::uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

constexpr std::uint16_t kWhite = rgb565(255, 255, 255);
constexpr std::uint16_t kStatusBar = rgb565(60, 60, 60);
constexpr std::uint16_t kStatusText = rgb565(200, 200, 200);
constexpr std::uint16_t kBattery = rgb565(0, 200, 60);
constexpr std::uint16_t kText = rgb565(0, 0, 0);
constexpr std::uint16_t kSeparator = rgb565(160, 160, 160);

void fill(std::vector<std::uint16_t>& screen, int x, int y, int w, int h, std::uint16_t colour) {
    for (int row = y; row < y + h && row < kScreenHeight; ++row)
        for (int col = x; col < x + w && col < kScreenWidth; ++col) screen[static_cast<std::size_t>(row * kScreenWidth + col)] = colour;
}

}  // namespace

std::vector<std::uint16_t> home_screen() {
    std::vector<std::uint16_t> screen(static_cast<std::size_t>(kScreenWidth * kScreenHeight), kWhite);
    // The status bar: its mode words as light bars, the battery at the right.
    fill(screen, 0, 0, kScreenWidth, 30, kStatusBar);
    for (int word = 0; word < 5; ++word) fill(screen, 6 + word * 44, 11, 36, 8, kStatusText);
    fill(screen, 290, 9, 22, 12, kBattery);
    fill(screen, 0, 30, kScreenWidth, 1, kSeparator);
    // The last entry, right-aligned answer below it, and the cursor on the entry line.
    fill(screen, 4, 40, 60, 14, kText);
    fill(screen, 260, 58, 56, 14, kText);
    fill(screen, 4, 80, 9, 14, kText);
    return screen;
}

}  // namespace corvane::sim
