#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "common/result.h"
#include "usb/connection.h"

namespace corvane::usb {

// The request-to-send data that announces a variable: the name's first 8 bytes, the contents'
// length and the type (and archived) attributes.
std::vector<std::uint8_t> build_request_to_send(std::string_view name, std::size_t content_length,
                                                std::uint8_t variable_type, bool archived);

// Sends one file as one variable over an open connection, reporting each step as "transfer-progress"
// inside the window [start, end] of the whole operation. On failure the connection is left to the
// caller, who must close it.
Result<> send_variable(CalculatorConnection& connection, std::string_view name, std::span<const std::uint8_t> data,
                       EventSink* reporter, double start, double end);

}  // namespace corvane::usb
