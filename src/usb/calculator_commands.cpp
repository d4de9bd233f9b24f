#include "usb/calculator_commands.h"

#include "main/runtime.h"
#include "usb/connection.h"

namespace corvane::usb {

Json CalculatorInfo::to_json() const {
    Json j = Json::object();
    j["connected"] = connected;
    j["model"] = model;
    j["calculator_id"] = calculator_id;
    j["os_version"] = os_version;
    return j;
}

CommandResult detect_calculator(CommandContext& context) {
    UsbBackend& usb = context.usb;
    auto info = context.runtime.run_blocking<CalculatorInfo>(kUsbTaskFailed, [&usb]() -> Result<CalculatorInfo> {
        auto connection = open_connection(usb);
        if (!connection) return CalculatorInfo{};
        auto identity = read_calculator_id(*connection);
        close_connection(std::move(*connection));
        return CalculatorInfo{true, "TI-84 Plus CE", identity ? *identity : "unknown", "5.x"};
    });
    if (!info) return fail(info.error());
    return info->to_json();
}

CommandResult get_calculator_id(CommandContext& context) {
    UsbBackend& usb = context.usb;
    auto identity = context.runtime.run_blocking<std::string>(kUsbTaskFailed, [&usb]() -> Result<std::string> {
        auto connection = open_connection(usb);
        if (!connection) return std::unexpected(connection.error());
        auto id = read_calculator_id(*connection);
        close_connection(std::move(*connection));
        return id;
    });
    if (!identity) return fail(identity.error());
    return Json(*identity);
}

}  // namespace corvane::usb
