/*
 * Builds PNG files in memory through libpng's simplified write API, and widens RGB565 pixels to
 * the 8-bit RGB that encode_png_rgb takes, so the output of one can go straight into the other.
 */
#include "common/png.h"

#include <png.h>

#include <string>

namespace corvane {

Result<std::vector<std::uint8_t>> encode_png_rgb(std::size_t width, std::size_t height,
                                                 std::span<const std::uint8_t> rgb) {
    // The buffer must hold exactly three bytes per pixel: 2 × 2 pixels need 12 bytes, and an empty
    // image is refused before libpng sees it.
    if (width == 0 || height == 0 || rgb.size() != width * height * 3)
        return fail("The image has " + std::to_string(rgb.size()) + " bytes for " + std::to_string(width) + " × " +
                    std::to_string(height) + " pixels");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // First the size the PNG needs, then the PNG itself.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        return fail(std::string("Could not write the PNG image: ") + image.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr))
        return fail(std::string("Could not write the PNG image: ") + image.message);
    // The second call stores in size the number of bytes it actually wrote, so the vector is cut
    // to that.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> rgb_of_rgb565(std::span<const std::uint16_t> pixels) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (std::uint16_t p : pixels) {
        const unsigned r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
        // Repeating the top bits maps each channel's full range onto 0–255: red 31 gives 248 | 7 =
        // 255, red 16 gives 128 | 4 = 132, and green 63 gives 252 | 3 = 255.
        rgb.push_back(static_cast<std::uint8_t>((r << 3) | (r >> 2)));
        rgb.push_back(static_cast<std::uint8_t>((g << 2) | (g >> 4)));
        rgb.push_back(static_cast<std::uint8_t>((b << 3) | (b >> 2)));
    }
    return rgb;
}

}  // namespace corvane
