#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane::usb {

// What the link learns from the header of a calculator variable file ("**TI83F*"): the first
// variable entry's name, type and archived flag.
struct VariableHeader {
    std::string name;  // UTF-8, never empty
    std::uint8_t type = 0;
    bool archived = false;
};

// The header of the file's first variable entry, or nothing when the bytes are not a recognised
// variable file. Nothing else is checked: no checksum, no length against the file's size.
std::optional<VariableHeader> read_variable_header(std::span<const std::uint8_t> file);

}  // namespace corvane::usb
