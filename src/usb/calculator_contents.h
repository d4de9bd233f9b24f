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
#include "usb/calculator_connection.h"
#include "usb/dusb_packets.h"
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

// The operations, each one exchange with the calculator (the commands of the same name are in
// calculator_commands.h): its free memory and the variables it lists,
Result<CalculatorContents> read_contents(CalculatorConnection& connection);
// a variable's attributes and data (`on_bytes` hears how many bytes of the contents have come, when the
// calculator announced their size),
Result<ReceivedVariable> read_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                       std::uint8_t type,
                                       const std::function<void(std::size_t received, std::size_t size)>& on_bytes = {});
// deleting one,
Result<> erase_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name, std::uint8_t type);
// and the screen: 320 × 240 pixels, RGB565, row by row,
Result<std::vector<std::uint16_t>> read_screen(CalculatorConnection& connection);
// as a PNG image.
Result<std::vector<std::uint8_t>> screenshot_png(std::span<const std::uint16_t> pixels);

// The calculator file of a received variable: a variable file (its name in the file's own token form), or
// for an application a Flash file (.8ek).
Result<std::vector<std::uint8_t>> calculator_file_of(const ReceivedVariable& variable);
// A file name for the variable `name` (its readable UTF-8 text), made harmless with the file-name cleaner
// the window's saving uses (common/file_names.h).
std::string file_name_for(std::string_view name, std::uint8_t type);

}  // namespace corvane::usb
