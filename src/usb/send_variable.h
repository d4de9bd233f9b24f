#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/events.h"
#include "usb/calculator_connection.h"
#include "usb/dusb_packets.h"

namespace corvane::usb {

// The pause the calculator needs between one variable's end of transmission and the next request.
inline constexpr std::chrono::milliseconds kPauseBetweenVariables{50};

// One variable as the calculator is asked to store it.
struct Variable {
    std::string name;  // the calculator's text name (UTF-8), as the link speaks it
    std::uint8_t type = 0;
    bool archived = false;
    std::uint8_t version = 0;
    std::span<const std::uint8_t> data;  // its contents: no file header, entry header or checksum
};

// What a file sends: each entry of a calculator variable file, with its name turned into the calculator's
// text; the application of a Flash file (.8ek) under its own name, archived; any other bytes as one
// program-type (0x05) variable in RAM named by the first 8 bytes of `name`.
// A file that claims to be a calculator file but is damaged fails with
// "{name} is not a valid calculator file: {reason}". The variables point into `data`.
Result<std::vector<Variable>> variables_of_file(std::string_view name, std::span<const std::uint8_t> data);

// The request to send (virtual packet 0x000B) that announces a variable.
std::vector<std::uint8_t> build_request_to_send(const Variable& variable);

// Sends a file's variables over an open connection, one after another, reporting each step as
// "transfer-progress" inside the window [start, end] of the whole operation; `name` is the file's name
// as the user knows it, shown in the messages. On failure the connection is left to the caller, who
// must close it.
Result<> send_variables(CalculatorConnection& connection, std::string_view name, std::span<const Variable> variables,
                        EventSink* reporter, double start, double end);

// variables_of_file, then send_variables.
Result<> send_variable(CalculatorConnection& connection, std::string_view name, std::span<const std::uint8_t> data,
                       EventSink* reporter, double start, double end);

}  // namespace corvane::usb
