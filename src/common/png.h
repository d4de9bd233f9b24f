#pragma once

// PNG images, written with libpng.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace corvane {

// A PNG of `width` × `height` pixels given as 8-bit red, green, blue, row by row.
Result<std::vector<std::uint8_t>> encode_png_rgb(std::size_t width, std::size_t height,
                                                 std::span<const std::uint8_t> rgb);

// The 8-bit red, green and blue of RGB565 pixels (each channel widened by repeating its top bits).
std::vector<std::uint8_t> rgb_of_rgb565(std::span<const std::uint16_t> pixels);

}  // namespace corvane
