#include "usb/calculator_commands.h"

#include <memory>

#include "core/runtime.h"
#include "usb/connection.h"
#include "usb/contents_commands.h"
#include "usb/send_variable.h"

namespace corvane::usb {

Json CalculatorInfo::to_json() const {
    Json j = Json::object();
    j["connected"] = connected;
    j["model"] = model;
    j["calculator_id"] = calculator_id;
    j["os_version"] = os_version;
    return j;
}

CommandResult detect_calculator(CommandContext& context, const LinkServices& link) {
    UsbBackend& usb = link.usb;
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

CommandResult get_calculator_id(CommandContext& context, const LinkServices& link) {
    UsbBackend& usb = link.usb;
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

CommandResult send_file(CommandContext& context, const LinkServices& link, std::string name,
                        std::vector<std::uint8_t> data) {
    auto failed = [&](std::string message) -> CommandResult {
        report_progress(&context.events, "error", 0.0, message);
        return fail(std::move(message));
    };
    if (!link.may_send || !link.may_send()) return failed("Not authenticated. Please log in before transferring files.");
    if (data.empty()) return failed("The file is empty and cannot be transferred.");
    // A damaged calculator file is refused before the calculator is opened.
    if (auto checked = variables_of_file(name, data); !checked) return failed(checked.error());

    UsbBackend& usb = link.usb;
    auto connection = context.runtime.run_blocking<CalculatorConnection>(
        kUsbTaskFailed, [&usb]() -> Result<CalculatorConnection> { return open_connection(usb); });
    if (!connection) return failed(connection.error());

    const RetryTiming& timing = link.retry;
    EventSink* reporter = &context.events;
    auto sent = context.runtime.run_blocking<bool>(
        kUsbTaskFailed, [&, opened = std::move(*connection)]() mutable -> Result<bool> {
            auto done = transfer_with_retry(usb, std::move(opened), name, data, reporter, 0.0, 1.0, timing);
            if (!done) return std::unexpected(done.error());
            close_connection(std::move(*done));
            return true;
        });
    if (!sent) return failed(sent.error());
    return Json(nullptr);
}

void register_link_commands(CommandTable& table, LinkServices link) {
    register_contents_commands(table, link);
    auto services = std::make_shared<const LinkServices>(std::move(link));
    table.add("detect_calculator", [services](CommandContext& c) { return detect_calculator(c, *services); });
    table.add("get_calculator_id", [services](CommandContext& c) { return get_calculator_id(c, *services); });
    table.add<std::string, std::vector<std::uint8_t>>(
        "send_file", {"name", "data"}, [services](CommandContext& c, std::string name, std::vector<std::uint8_t> data) {
            return send_file(c, *services, std::move(name), std::move(data));
        });
}

}  // namespace corvane::usb
