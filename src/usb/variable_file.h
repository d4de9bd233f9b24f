#pragma once

// Calculator variable files of the TI-83 Plus family ("**TI83F*": .8xp, .8xv, .8xl, ...): the signature,
// a comment, the data section (one entry per variable) and the data section's 16-bit checksum.
//
//   offset 0   "**TI83F*" 1A 0A 00
//   offset 11  comment, 42 bytes
//   offset 53  length of the data section (2, little-endian)
//   offset 55  entries: header length (2: 0x0B, or 0x0D with version and flag), data length (2), type (1),
//              name (8, NUL-padded), [version (1), flags (1, bit 7 = archived)], data length again (2), data
//   end - 2    checksum: the sum of the data section's bytes (2, little-endian)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::usb {

inline constexpr std::string_view kVariableFileSignature = "**TI83F*";

// One variable of a file.
struct VariableEntry {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> file_name;  // the 8-byte name field as the file holds it (tokens, NUL-padded)
    std::uint8_t version = 0;
    bool archived = false;
    std::span<const std::uint8_t> data;  // the variable's contents, inside the file's bytes
};

// Whether the bytes claim to be a calculator variable file (they start with the signature).
bool is_variable_file(std::span<const std::uint8_t> bytes);

// The entries of a variable file, after checking its lengths and checksum; the error is the reason the
// file is not valid, as a sentence ("its checksum does not match its contents.").
Result<std::vector<VariableEntry>> read_variable_file(std::span<const std::uint8_t> bytes);

// A variable file holding `entries` in order, each with a 13-byte entry header (version and flags).
// Fails when a variable or the whole data section is too large for the file's 16-bit lengths.
Result<std::vector<std::uint8_t>> write_variable_file(std::span<const VariableEntry> entries,
                                                      std::string_view comment = "Created by Corvane");

}  // namespace corvane::usb
