#pragma once

// The host side's glue between the operations and their callers (the commands, the command-line forms):
// one way to open, work and close, and one way to receive a variable as a calculator file.

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "core/events.h"
#include "usb/calculator_connection.h"
#include "usb/connection.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// Opens the calculator on `usb`, runs `work` (CalculatorConnection& -> Result<T>) over the connection and
// closes it, whatever `work` did: the connection closes itself when it goes.
template <class Work>
std::invoke_result_t<Work&, CalculatorConnection&> with_connection(UsbBackend& usb, Work&& work) {
    auto connection = open_connection(usb);
    if (!connection) return std::unexpected(connection.error());
    return work(*connection);
}

// A variable received as a calculator file, and the file name it goes by (made harmless).
struct CalculatorFile {
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};

// Receives the variable `name` of `type` over an open connection and makes it a calculator file (a Flash
// file for an application). A variable of more than one piece reports "receiving" progress through
// `reporter` (when there is one) as it comes.
Result<CalculatorFile> receive_file(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                    std::uint8_t type, EventSink* reporter);

}  // namespace corvane::usb
