#pragma once

// What is on the calculator: its variables and free memory, a variable's contents, deleting one, and
// its screen. Each operation runs over an open connection and leaves it to the caller.

#include <cstdint>
#include <span>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "usb/connection.h"
#include "usb/dusb.h"
#include "usb/variable_file.h"

namespace corvane::usb {

inline constexpr std::size_t kScreenWidth = 320;
inline constexpr std::size_t kScreenHeight = 240;

// A variable as the calculator lists it.
struct ListedVariable {
    std::vector<std::uint8_t> name;  // the name's bytes as the calculator sent them (its UTF-8 text)
    std::uint8_t type = 0;
    std::uint32_t size = 0;
    bool archived = false;
};

struct CalculatorContents {
    std::vector<ListedVariable> variables;  // in the calculator's order
    std::uint32_t free_ram = 0;
    std::uint32_t free_archive = 0;
};

// A variable received from the calculator: its attributes and its data (no file header).
struct ReceivedVariable {
    std::vector<std::uint8_t> name;
    std::uint8_t type = 0;
    bool archived = false;
    std::uint8_t version = 0;
    std::vector<std::uint8_t> data;
};

// The usual word for a variable type ("Program", "AppVar", ...; "Type 0xNN" for one without a word), and
// the extension of its file (".8xp", ...).
std::string type_name(std::uint8_t type);
std::string file_extension(std::uint8_t type);

// The requests, as the calculator reads them.
std::vector<std::uint8_t> build_parameter_request(std::span<const std::uint16_t> parameters);
std::vector<std::uint8_t> build_directory_request();
std::vector<std::uint8_t> build_variable_request(std::span<const std::uint8_t> name, std::uint8_t type);
std::vector<std::uint8_t> build_delete_request(std::span<const std::uint8_t> name, std::uint8_t type);

// One value of a parameter answer (0x0008); nothing when the calculator had none to give.
struct ParameterValue {
    std::uint16_t id = 0;
    bool ok = false;
    std::vector<std::uint8_t> value;
};
// A parameter answer read whole; the last value may run to the packet's end when the calculator's
// 16-bit length field cannot hold its size (the screen).
Result<std::vector<ParameterValue>> parse_parameter_data(std::span<const std::uint8_t> data);

// A variable header (0x000A): the name and the attributes the calculator gave, by id.
struct VariableHeaderPacket {
    std::vector<std::uint8_t> name;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> attributes;  // those without an error
    const std::vector<std::uint8_t>* attribute(std::uint16_t id) const;
};
Result<VariableHeaderPacket> parse_variable_header(std::span<const std::uint8_t> data);

Result<CalculatorContents> list_variables(CalculatorConnection& connection);
// `on_bytes` hears how many bytes of the contents have come (the size is known from the header).
Result<ReceivedVariable> receive_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                          std::uint8_t type, const std::function<void(std::size_t received,
                                                                                      std::size_t size)>& on_bytes = {});
Result<> delete_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name, std::uint8_t type);
// The screen: 320 × 240 pixels, RGB565, row by row.
Result<std::vector<std::uint16_t>> read_screen(CalculatorConnection& connection);

// Whether a variable of this type can be saved as a calculator variable file. An application cannot: it
// is a Flash file of another format, larger than a variable file's 16-bit lengths can hold. Ask before
// receiving one, which would cost the whole transfer for nothing.
bool can_be_saved(std::uint8_t type);
inline constexpr std::string_view kApplicationsCannotBeSaved =
    "Applications cannot be saved as calculator variable files; only variables can.";

// The calculator file of a received variable (its name in the file's own token form), and its name.
Result<std::vector<std::uint8_t>> calculator_file_of(const ReceivedVariable& variable);
// A file name for the variable `name` (its readable UTF-8 text): what a file system could take for part
// of a path becomes '_'.
std::string file_name_for(std::string_view name, std::uint8_t type);

}  // namespace corvane::usb
