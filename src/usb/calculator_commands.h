#pragma once

// The calculator link's commands, all in one place: detect_calculator, get_calculator_id,
// get_calculator_info and send_file,
// and those that show what is on the calculator (list_variables, receive_variable, delete_variable,
// take_screenshot). Each opens, uses and closes a connection of its own on a blocking worker. The
// operations they run are named for the exchange (read_contents, read_variable, ...), not the command.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/command_surface.h"
#include "usb/file_transfer.h"
#include "usb/link_session.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// The calculator a command works with, by its id (device_id: "1-4.2"); without one, the first on the bus.
using OptionalDevice = std::optional<std::string>;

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
CommandResult detect_calculator(CommandContext& context, const LinkServices& link, const OptionalDevice& device = std::nullopt);

// Command get_calculator_id: the identity as a JSON string, or the message of what failed.
CommandResult get_calculator_id(CommandContext& context, const LinkServices& link, const OptionalDevice& device = std::nullopt);

// Command get_calculator_info: what the calculator says of itself (calculator_info.h), null where it did
// not say; no sign-in.
CommandResult get_calculator_info(CommandContext& context, const LinkServices& link, const OptionalDevice& device = std::nullopt);

// Command send_file: sends one file for a caller that may send, with progress from 0.0 to 1.0 and a
// final "error" event when it fails.
// With `devices` ("all", or a list of ids) the file goes to each of them at once and the answer is
// {"results": [{"device", "ok", "error"}]}; events then carry "device".
CommandResult send_file(CommandContext& context, const LinkServices& link, std::string name,
                        std::vector<std::uint8_t> data, const OptionalDevice& device = std::nullopt,
                        const std::optional<DeviceSelection>& devices = std::nullopt);

// The commands that show what is on the calculator; none needs a sign-in.
// {"variables": [{"name", "name_hex", "type", "type_name", "size", "archived"}], "free_ram", "free_archive"}
CommandResult list_variables(CommandContext& context, const LinkServices& link, const OptionalDevice& device = std::nullopt);
// {"file_name", "data_base64"}: the complete calculator file; "receiving" progress while it comes.
CommandResult receive_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                               std::uint8_t type, const OptionalDevice& device = std::nullopt);
// null.
CommandResult delete_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                              std::uint8_t type, const OptionalDevice& device = std::nullopt);
// {"width": 320, "height": 240, "png_base64"}.
CommandResult take_screenshot(CommandContext& context, const LinkServices& link, const OptionalDevice& device = std::nullopt);

// Every command that works with one calculator takes an optional "device" (its id); an id that is not on
// the bus fails with no_such_calculator's sentence (detect_calculator answers "not connected").

// Adds every command of the link to the table.
void register_link_commands(CommandTable& table, LinkServices link);

}  // namespace corvane::usb

namespace corvane {

// "all", or a list of calculator ids.
template <>
struct ArgumentDecoder<usb::DeviceSelection> {
    static constexpr std::string_view expected = "\"all\" or a list of calculator ids";
    static bool decode(const Json& value, usb::DeviceSelection& out);
};

}  // namespace corvane
