#pragma once

#include <string>

#include "common/json.h"
#include "main/command_surface.h"

namespace corvane::usb {

inline constexpr std::string_view kUsbTaskFailed = "USB task failed";

// The answer of detect_calculator. Key order on the wire: connected, model, calculator_id, os_version.
struct CalculatorInfo {
    bool connected = false;
    std::string model;
    std::string calculator_id;
    std::string os_version;

    Json to_json() const;
};

// Command detect_calculator: never fails for USB reasons; a calculator that cannot be opened reads as
// not connected, one that cannot be identified as "unknown".
CommandResult detect_calculator(CommandContext& context);

// Command get_calculator_id: the identity as a JSON string, or the message of what failed.
CommandResult get_calculator_id(CommandContext& context);

}  // namespace corvane::usb
