/*
 * Reads and writes Flash application files, which hold a fixed-size header with fields at fixed
 * offsets followed by the data part. read_flash_file checks the signature, header size, type bytes
 * and name, and the little-endian length against the file's size. It returns a span into the
 * caller's bytes, so its result is valid only while those bytes live. write_flash_file zero-fills
 * a header, sets the same offsets and appends the data.
 */
#include "usb/flash_file.h"

#include <algorithm>

namespace corvane::usb {
namespace {

constexpr std::size_t kRevisionAt = 8;
constexpr std::size_t kObjectTypeAt = 11;
constexpr std::size_t kNameLengthAt = 16;
constexpr std::size_t kNameAt = 17;
constexpr std::size_t kDeviceTypeAt = 48;
constexpr std::size_t kDataTypeAt = 49;
constexpr std::size_t kHardwareIdAt = 73;
constexpr std::size_t kDataLengthAt = 74;

constexpr std::uint8_t kDeviceType = 0x73;           // the TI-83 Plus and TI-84 Plus family
constexpr std::uint8_t kApplicationDataType = 0x24;  // an application (0x23 is an OS, 0x25 a certificate)
constexpr std::uint8_t kCeHardwareId = 0x13;         // the TI-84 Plus CE: its data part is raw, not Intel hex
constexpr std::uint8_t kApplicationObjectType = 0x88;

// Accepts 1 to 8 characters from '!' to '~', so a space or control character fails. For example,
// "MY APP" is rejected.
bool printable_name(std::string_view name) {
    return !name.empty() && name.size() <= kFlashNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Example: bytes 45 23 01 00 read as 0x00012345.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

bool is_flash_file(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kFlashFileSignature.size() &&
           std::equal(kFlashFileSignature.begin(), kFlashFileSignature.end(), bytes.begin());
}

Result<FlashApplication> read_flash_file(std::span<const std::uint8_t> bytes) {
    if (!is_flash_file(bytes)) return fail("it is not a Flash file.");
    // Checked before any fixed offset is read, so every later index stays inside the header.
    if (bytes.size() < kFlashHeaderSize) return fail("it is shorter than a Flash file's header.");
    if (bytes[kDataTypeAt] != kApplicationDataType) return fail("it does not hold an application.");
    if (bytes[kDeviceTypeAt] != kDeviceType || bytes[kHardwareIdAt] != kCeHardwareId)
        return fail("it is not an application for the TI-84 Plus CE.");
    const std::size_t name_length = bytes[kNameLengthAt];
    // At most 8 bytes are copied, so an oversize length cannot read past the name field. Such a
    // name is rejected just below, after the copy.
    const std::string name(bytes.begin() + kNameAt,
                           bytes.begin() + static_cast<std::ptrdiff_t>(kNameAt + std::min(name_length, kFlashNameLength)));
    if (name_length > kFlashNameLength || !printable_name(name)) return fail("its application name is not valid.");
    const std::size_t length = read_le32(bytes, kDataLengthAt);
    // This cannot underflow because the header size was checked above. The length must then match
    // it exactly.
    const std::size_t rest = bytes.size() - kFlashHeaderSize;
    if (length > rest) return fail("its data runs past the end of the file.");
    if (length < rest) return fail("it holds more bytes than its header says.");
    if (length == 0) return fail("its application is empty.");
    return FlashApplication{name, bytes.subspan(kFlashHeaderSize, length)};
}

Result<std::vector<std::uint8_t>> write_flash_file(std::string_view name, std::span<const std::uint8_t> data) {
    if (!printable_name(name)) return fail("the application's name is not valid for a Flash file.");
    if (data.empty() || data.size() > 0xFFFFFFFFu) return fail("the application's size does not fit a Flash file.");
    // Zero-filling leaves the reserved bytes, the date and the name's NUL padding at zero.
    std::vector<std::uint8_t> file(kFlashHeaderSize, 0);
    std::copy(kFlashFileSignature.begin(), kFlashFileSignature.end(), file.begin());
    file[kRevisionAt] = 1;  // revision 1.1, no flags
    file[kRevisionAt + 1] = 1;
    file[kObjectTypeAt] = kApplicationObjectType;
    // The date the calculator does not tell stays 00 00 0000.
    file[kNameLengthAt] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), file.begin() + kNameAt);
    file[kDeviceTypeAt] = kDeviceType;
    file[kDataTypeAt] = kApplicationDataType;
    file[kHardwareIdAt] = kCeHardwareId;
    // Writes the length little-endian. For example, 0x00012345 becomes 45 23 01 00.
    for (std::size_t i = 0; i < 4; ++i) file[kDataLengthAt + i] = static_cast<std::uint8_t>(data.size() >> (8 * i));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace corvane::usb
