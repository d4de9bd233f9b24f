#pragma once

// Flash application files of the TI-84 Plus CE ("**TIFL**", .8ek): a 78-byte header, then the
// application's data part as the calculator stores it (raw, not Intel hex).
//
//   offset 0   "**TIFL**"
//   offset 8   revision major, minor (1, 1), flags (1), object type (1)
//   offset 12  date: day, month (1, 1, BCD), year (2, BCD)
//   offset 16  name length (1), name (8, NUL-padded)
//   offset 25  23 reserved bytes
//   offset 48  device type (1: 0x73), data type (1: 0x24, an application)
//   offset 50  23 reserved bytes
//   offset 73  hardware id (1: 0x13, the TI-84 Plus CE)
//   offset 74  length of the data part (4, little-endian)
//   offset 78  the data part

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::usb {

inline constexpr std::string_view kFlashFileSignature = "**TIFL**";
inline constexpr std::size_t kFlashHeaderSize = 78;
inline constexpr std::size_t kFlashNameLength = 8;

// An application as a Flash file holds it.
struct FlashApplication {
    std::string name;                    // its name as the calculator lists it (up to 8 characters)
    std::span<const std::uint8_t> data;  // its data part, inside the file's bytes
};

// Whether the bytes claim to be a Flash file (they start with the signature).
bool is_flash_file(std::span<const std::uint8_t> bytes);

// The application of a Flash file, after checking its header's lengths and types; the error is the reason
// the file is not a valid TI-84 Plus CE application, as a sentence ("its data runs past the end of the file.").
Result<FlashApplication> read_flash_file(std::span<const std::uint8_t> bytes);

// A Flash file holding the application `name` (at most 8 bytes of printable ASCII) with its data part.
Result<std::vector<std::uint8_t>> write_flash_file(std::string_view name, std::span<const std::uint8_t> data);

}  // namespace corvane::usb
