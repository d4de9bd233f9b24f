#pragma once

// The calculator link's commands: detect_calculator, get_calculator_id and send_file (and, through
// register_link_commands, those of contents_commands.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/command_surface.h"
#include "usb/file_transfer.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// The answer of detect_calculator. Key order on the wire: connected, model, calculator_id, os_version.
struct CalculatorInfo {
    bool connected = false;
    std::string model;
    std::string calculator_id;
    std::string os_version;

    Json to_json() const;
};

// What the link's commands work with, given when they are registered.
struct LinkServices {
    UsbBackend& usb;  // the USB bus (libusb, or a simulated one)
    RetryTiming retry;
    // Whether the caller may send files: the program allows a signed-in user only. The link itself
    // knows nothing of accounts.
    std::function<bool()> may_send;
};

// Command detect_calculator: never fails for USB reasons; a calculator that cannot be opened reads as
// not connected, one that cannot be identified as "unknown".
CommandResult detect_calculator(CommandContext& context, const LinkServices& link);

// Command get_calculator_id: the identity as a JSON string, or the message of what failed.
CommandResult get_calculator_id(CommandContext& context, const LinkServices& link);

// Command send_file: sends one file for a caller that may send, with progress from 0.0 to 1.0 and a
// final "error" event when it fails.
CommandResult send_file(CommandContext& context, const LinkServices& link, std::string name,
                        std::vector<std::uint8_t> data);

// Adds detect_calculator, get_calculator_id, send_file and the calculator-contents commands to the table.
void register_link_commands(CommandTable& table, LinkServices link);

}  // namespace corvane::usb
