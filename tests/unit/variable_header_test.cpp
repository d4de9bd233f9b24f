/*
 * Builds synthetic variable files byte by byte and checks read_variable_header against a table of
 * cases. A 67-byte file is rejected, while 68 bytes already give a header. The signature must
 * match exactly, and names that are empty or all spaces are rejected. Latin-1 name bytes come back
 * as UTF-8, and the archived flag at byte 69 counts only for some header lengths (13 and 256, not
 * 11).
 */
#include <gtest/gtest.h>

#include <cstring>

#include "usb/variable_header.h"

namespace corvane::usb {
namespace {

// A variable file of `size` bytes: signature, header length at 55, type at 59, name at 60, flags at 69.
std::vector<std::uint8_t> variable_file(std::size_t size, const char* name, std::uint16_t header_length = 13,
                                        std::uint8_t flags = 0, std::uint8_t type = 0x15) {
    std::vector<std::uint8_t> file(size, 0);
    // The min keeps a file shorter than eight bytes from being written past its end; it just gets
    // a cut-off signature.
    std::memcpy(file.data(), "**TI83F*", std::min<std::size_t>(8, size));
    if (size > 56) {
        // Little-endian: a header length of 0x0100 puts 0x00 at 55 and 0x01 at 56.
        file[55] = static_cast<std::uint8_t>(header_length);
        file[56] = static_cast<std::uint8_t>(header_length >> 8);
    }
    if (size > 59) file[59] = type;
    // Copying stops at the NUL, at eight characters or at the file's end, so a 68-byte file still
    // holds "PROG" at 60..63.
    for (std::size_t i = 0; name[i] != 0 && i < 8 && 60 + i < size; ++i) file[60 + i] = static_cast<std::uint8_t>(name[i]);
    // The 68-byte case asks for 0x80 but has no byte 69, so its expected archived is false.
    if (size > 69) file[69] = flags;
    return file;
}

TEST(VariableHeader, RecognisedFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::optional<VariableHeader> expected;
    };
    auto lower_case = variable_file(80, "PROG");
    // One signature letter is lowered to 't' to show the match is case-sensitive.
    lower_case[3] = 't';
    auto latin1 = variable_file(80, "\xE9t\xE9");
    auto padded = variable_file(80, "");
    std::memcpy(padded.data() + 60, "  A", 3);
    auto spaces = variable_file(80, "        ");
    auto odd_space = variable_file(80, "");
    std::memcpy(odd_space.data() + 60, "\xA0" "B\x85", 3);
    auto wrong_checksum = variable_file(80, "CAS", 13, 0x80);
    // Overwriting the last two bytes still yields a header, so no checksum is checked.
    wrong_checksum[78] = 0xDE;
    wrong_checksum[79] = 0xAD;
    const Case cases[] = {
        {"67 bytes", variable_file(67, "PROG"), std::nullopt},
        {"68 bytes: too short for the flag", variable_file(68, "PROG", 13, 0x80), VariableHeader{"PROG", 0x15, false}},
        {"70 bytes, archived", variable_file(70, "PROG", 13, 0x80), VariableHeader{"PROG", 0x15, true}},
        {"lower-case signature", lower_case, std::nullopt},
        {"empty name", variable_file(80, ""), std::nullopt},
        {"name of spaces", spaces, std::nullopt},
        {"padded name", padded, VariableHeader{"A", 0x15, false}},
        {"Latin-1 name", latin1, VariableHeader{"\xC3\xA9t\xC3\xA9", 0x15, false}},
        {"U+00A0 and U+0085 are white space", odd_space, VariableHeader{"B", 0x15, false}},
        {"header length 11: flag not read", variable_file(80, "X", 11, 0x80), VariableHeader{"X", 0x15, false}},
        {"header length 13, bit 7 set", variable_file(80, "X", 13, 0x80, 0x24), VariableHeader{"X", 0x24, true}},
        {"header length 13, bit 7 clear", variable_file(80, "X", 13, 0x7F), VariableHeader{"X", 0x15, false}},
        {"header length 256 (high byte)", variable_file(80, "X", 0x0100, 0x80), VariableHeader{"X", 0x15, true}},
        {"wrong checksum", wrong_checksum, VariableHeader{"CAS", 0x15, true}},
        {"not a variable file", std::vector<std::uint8_t>(100, 0x41), std::nullopt},
    };
    for (const Case& c : cases) {
        auto header = read_variable_header(c.file);
        // ASSERT ends the loop on a presence mismatch, so c.expected is dereferenced only when it
        // holds a value.
        ASSERT_EQ(header.has_value(), c.expected.has_value()) << c.what;
        if (!header) continue;
        EXPECT_EQ(header->name, c.expected->name) << c.what;
        EXPECT_EQ(header->type, c.expected->type) << c.what;
        EXPECT_EQ(header->archived, c.expected->archived) << c.what;
    }
}

}  // namespace
}  // namespace corvane::usb
