/*
 * Reads only the first variable entry's name, type and archived flag from a calculator variable
 * file, checking the signature and not the lengths or checksum. The name's bytes are taken up to
 * the first NUL, trimmed of Latin-1 white space and converted from Latin-1 to UTF-8, and an empty
 * result means no header.
 */
#include "usb/variable_header.h"

#include <algorithm>
#include <string_view>

#include "common/bytes.h"

namespace corvane::usb {
namespace {

constexpr std::string_view kSignature = "**TI83F*";
constexpr std::size_t kHeaderLengthOffset = 55;
constexpr std::size_t kTypeOffset = 59;
constexpr std::size_t kNameOffset = 60;
constexpr std::size_t kNameLength = 8;
constexpr std::size_t kFlagsOffset = 69;
constexpr std::size_t kMinHeaderLengthWithFlags = 13;
constexpr std::uint8_t kArchivedBit = 0x80;

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085 and U+00A0: the white space
// among the characters a Latin-1 byte can stand for.
bool is_latin1_space(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0x85 || b == 0xA0; }

// Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void append_latin1_as_utf8(std::string& out, std::uint8_t b) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

}  // namespace

std::optional<VariableHeader> read_variable_header(std::span<const std::uint8_t> file) {
    // The 8-byte name field ends at offset 67, so at least 68 bytes are needed; this also covers
    // the type byte at 59.
    if (file.size() <= kNameOffset + kNameLength - 1) return std::nullopt;  // 67 bytes or fewer
    if (!std::equal(kSignature.begin(), kSignature.end(), file.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
        return std::nullopt;

    auto field = file.subspan(kNameOffset, kNameLength);
    auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    auto first = field.begin();
    while (first != end && is_latin1_space(*first)) ++first;
    while (end != first && is_latin1_space(*(end - 1))) --end;
    // A name that is empty, or made only of white space, yields nothing, which keeps
    // VariableHeader's name non-empty.
    if (first == end) return std::nullopt;

    VariableHeader header;
    for (auto it = first; it != end; ++it) append_latin1_as_utf8(header.name, *it);
    header.type = file[kTypeOffset];
    // Only a 13-byte entry header has a flags byte at offset 69; with an 11-byte header that byte
    // is the second length field, so the header length is checked first.
    header.archived = file.size() > kFlagsOffset && read_le16(file, kHeaderLengthOffset) >= kMinHeaderLengthWithFlags &&
                      (file[kFlagsOffset] & kArchivedBit) != 0;
    return header;
}

}  // namespace corvane::usb
