#pragma once

// The data of the virtual packets the link builds and reads, one builder or parser per layout, written
// with the vocabulary of dusb.h (attribute and parameter ids, type families). The simulated calculator
// keeps its own copies of these layouts on purpose: it is the independent check of this side.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::usb {

inline constexpr std::uint8_t kFlashApplicationType = 0x24;

// 00 | L | name | 00: the (empty) folder, then the name, as every request about one variable begins.
void append_name_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> name);
// id (2) | length (2) | value.
void append_attribute(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> value);
// The value of a type attribute: F0 | family | 00 | type.
std::array<std::uint8_t, 4> type_attribute_value(std::uint8_t family, std::uint8_t type);

// "Protocol error during {what}: {detail}".
std::string protocol_error(std::string_view what, std::string_view detail);

// Parameter request (0x0007): count (2) | ids (2 each).
std::vector<std::uint8_t> build_parameter_request(std::span<const std::uint16_t> parameters);
// Directory listing request (0x0009): size, type and archived of every variable.
std::vector<std::uint8_t> build_directory_request();
// Variable request (0x000C): archived, version (and size, for a variable) of `name` of `type`.
std::vector<std::uint8_t> build_variable_request(std::span<const std::uint8_t> name, std::uint8_t type);
// Modify request (0x0010) that deletes `name` of `type`.
std::vector<std::uint8_t> build_delete_request(std::span<const std::uint8_t> name, std::uint8_t type);

// One value of a parameter answer (0x0008); nothing when the calculator had none to give.
struct ParameterValue {
    std::uint16_t id = 0;
    bool ok = false;
    std::vector<std::uint8_t> value;
};
// A parameter answer read whole; the last value may run to the packet's end when the calculator's
// 16-bit length field cannot hold its size (the screen). `what` names the exchange in errors.
Result<std::vector<ParameterValue>> parse_parameter_data(std::span<const std::uint8_t> data,
                                                         std::string_view what = "parameter request");
// The value of parameter `id` that the calculator gave, if it gave one.
const ParameterValue* find_parameter(std::span<const ParameterValue> values, std::uint16_t id);

// A variable header (0x000A): the name and the attributes the calculator gave, by id.
struct VariableHeaderPacket {
    std::vector<std::uint8_t> name;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> attributes;  // those without an error
    const std::vector<std::uint8_t>* attribute(std::uint16_t id) const;
};
Result<VariableHeaderPacket> parse_variable_header(std::span<const std::uint8_t> data);

}  // namespace corvane::usb
