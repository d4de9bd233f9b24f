/*
 * Paints a fixed home-screen picture into a row-major vector of RGB565 pixels, one entry per pixel
 * of the kScreenWidth × kScreenHeight screen. home_screen starts from an all-white buffer, fills
 * rectangles for the status bar, battery and separator, and draws strings through text. text looks
 * each character up in the font table and paints each set bit as a scale × scale square through
 * fill. right_aligned only works out a starting x for text. fill clips at the right and bottom
 * edges, so shapes that run past them are cut off rather than wrapped.
 */
#include "sim/screen.h"

#include <array>
#include <string_view>

namespace corvane::sim {
namespace {

// Keeps the top five bits of red and blue and the top six of green, then packs them red-high. For
// example, rgb565(255, 255, 255) = (31 << 11) | (63 << 5) | 31 = 0xFFFF.
constexpr std::uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

constexpr std::uint16_t kWhite = rgb565(255, 255, 255);
constexpr std::uint16_t kStatusBar = rgb565(60, 60, 60);
constexpr std::uint16_t kStatusText = rgb565(220, 220, 220);
constexpr std::uint16_t kBattery = rgb565(0, 200, 60);
constexpr std::uint16_t kText = rgb565(0, 0, 0);
constexpr std::uint16_t kSeparator = rgb565(160, 160, 160);

// A 5 × 7 font for what the home screen shows: each glyph is seven rows, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'*', {0x00, 0x00, 0x0A, 0x04, 0x0A, 0x00, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'^', {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Linear search of kFont. A character with no entry, such as any lowercase letter, yields nullptr;
// text then leaves a blank cell but still advances x.
const Glyph* glyph_of(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Clips only against the right and bottom edges, so x and y must be non-negative. A rectangle that
// starts past the right edge writes nothing.
void fill(std::vector<std::uint16_t>& screen, int x, int y, int w, int h, std::uint16_t colour) {
    for (int row = y; row < y + h && row < kScreenHeight; ++row)
        for (int col = x; col < x + w && col < kScreenWidth; ++col) screen[static_cast<std::size_t>(row * kScreenWidth + col)] = colour;
}

// Each character is 5 × 7 pixels of `scale` squares, one column of them apart.
constexpr int advance(int scale) { return 6 * scale; }

// Bit (4 - col) of each row byte is tested, so bit 4 lands in the leftmost column. A row of 0x1F
// sets all five columns, and 0x04 sets only column 2. Each set bit becomes a scale-sized square at
// (x + col·scale, y + row·scale).
void text(std::vector<std::uint16_t>& screen, int x, int y, std::string_view s, int scale, std::uint16_t colour) {
    for (char c : s) {
        if (const Glyph* g = glyph_of(c)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if ((g->rows[static_cast<std::size_t>(row)] >> (4 - col)) & 1)
                        fill(screen, x + col * scale, y + row * scale, scale, scale, colour);
        }
        // Advances even for characters without a glyph, so every character takes one cell of
        // 6·scale pixels.
        x += advance(scale);
    }
}

// The answer at the right edge, as the calculator shows results.
void right_aligned(std::vector<std::uint16_t>& screen, int y, std::string_view s, int scale, std::uint16_t colour) {
    // Subtracts the string's full advance and adds back the one-column gap after its last glyph.
    // For "14" at scale 2 that gives x = 320 − 6 − 2·12 + 2 = 292. The last glyph then spans 304
    // to 313, leaving six pixels of margin at the right.
    text(screen, kScreenWidth - 6 - static_cast<int>(s.size()) * advance(scale) + scale, y, s, scale, colour);
}

}  // namespace

std::vector<std::uint16_t> home_screen() {
    std::vector<std::uint16_t> screen(static_cast<std::size_t>(kScreenWidth * kScreenHeight), kWhite);
    // The status bar with its mode words, the battery at the right.
    fill(screen, 0, 0, kScreenWidth, 30, kStatusBar);
    text(screen, 6, 11, "NORMAL FLOAT AUTO REAL RADIAN MP", 1, kStatusText);
    // Battery body, 22 × 12 pixels. The next fill adds the small terminal right after it, at x =
    // 290 + 22.
    fill(screen, 290, 9, 22, 12, kBattery);
    fill(screen, 312, 12, 3, 6, kBattery);
    fill(screen, 0, 30, kScreenWidth, 1, kSeparator);
    // Two calculations with their answers at the right, then the cursor on the entry line.
    constexpr int kScale = 2;
    // At scale 2 each line of text is 14 pixels tall. The calculations and answers sit on y = 40,
    // 60, 84 and 104 so that they do not overlap.
    text(screen, 4, 40, "2+3*4", kScale, kText);
    right_aligned(screen, 60, "14", kScale, kText);
    text(screen, 4, 84, "(1+2)^2/4", kScale, kText);
    right_aligned(screen, 104, "2.25", kScale, kText);
    // The cursor is a solid 10 × 14 block, the height of one scale-2 text line.
    fill(screen, 4, 128, 10, 14, kText);
    return screen;
}

}  // namespace corvane::sim
