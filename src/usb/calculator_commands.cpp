#include "usb/calculator_commands.h"

#include <memory>

#include "common/base64.h"
#include "common/hex.h"
#include "core/runtime.h"
#include "usb/calculator_contents.h"
#include "usb/calculator_info.h"
#include "usb/connection.h"
#include "usb/link_session.h"
#include "usb/send_variable.h"
#include "usb/variable_name.h"

namespace corvane::usb {
namespace {

// Runs `work` over a connection of its own on a blocking worker.
template <class T, class Work>
Result<T> on_worker(CommandContext& context, UsbBackend& usb, Work work) {
    return context.runtime.run_blocking<T>(kUsbTaskFailed, [&usb, work = std::move(work)]() mutable -> Result<T> {
        return with_connection(usb, work);
    });
}

Result<std::vector<std::uint8_t>> name_bytes(std::string_view command, const std::string& name_hex) {
    auto name = parse_hex_bytes(name_hex);
    if (!name || name->empty() || name->size() > 255)
        return fail(wrong_argument_type_error(command, "name_hex", "the variable's name in hexadecimal digits"));
    return std::move(*name);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return base64_encode(bytes, Base64Alphabet::Standard, Base64Padding::Required);
}

}  // namespace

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
        // A calculator that cannot be opened is not connected, as far as the page is concerned.
        auto found = with_connection(usb, [](CalculatorConnection& connection) -> Result<CalculatorInfo> {
            auto identity = identify_calculator(connection);
            // The calculator's own OS version when it tells it; "5.x" only when it does not.
            std::optional<std::string> os;
            if (identity && identity->answered) os = read_os_version(connection);
            return CalculatorInfo{true, "TI-84 Plus CE", identity ? identity->id : "unknown", os.value_or("5.x")};
        });
        return found ? *found : CalculatorInfo{};
    });
    if (!info) return fail(info.error());
    return info->to_json();
}

CommandResult get_calculator_id(CommandContext& context, const LinkServices& link) {
    auto identity = on_worker<std::string>(context, link.usb, [](CalculatorConnection& c) { return read_calculator_id(c); });
    if (!identity) return fail(identity.error());
    return Json(*identity);
}

CommandResult get_calculator_info(CommandContext& context, const LinkServices& link) {
    auto details = on_worker<CalculatorDetails>(context, link.usb, [](CalculatorConnection& c) -> Result<CalculatorDetails> {
        auto d = read_details(c);
        if (d && !d->calculator_id) {
            // No identity among the answers: the one get_calculator_id gives, from the USB descriptors.
            if (auto id = read_calculator_id(c)) d->calculator_id = *id;
        }
        return d;
    });
    if (!details) return fail(details.error());
    return details_json(*details);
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
            // The connection the transfer ends with closes itself here.
            auto done = transfer_with_retry(usb, std::move(opened), name, data, reporter, 0.0, 1.0, timing);
            if (!done) return std::unexpected(done.error());
            return true;
        });
    if (!sent) return failed(sent.error());
    return Json(nullptr);
}

CommandResult list_variables(CommandContext& context, const LinkServices& link) {
    auto contents = on_worker<CalculatorContents>(context, link.usb, [](CalculatorConnection& c) { return read_contents(c); });
    if (!contents) return fail(contents.error());
    Json variables = Json::array();
    for (const ListedVariable& v : contents->variables) {
        variables.push_back({{"name", readable_name(v.name)},
                             {"name_hex", hex_bytes_upper(v.name)},
                             {"type", v.type},
                             {"type_name", type_name(v.type)},
                             {"size", v.size},
                             {"archived", v.archived}});
    }
    return Json{{"variables", std::move(variables)},
                {"free_ram", contents->free_ram},
                {"free_archive", contents->free_archive}};
}

CommandResult receive_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                               std::uint8_t type) {
    auto name = name_bytes("receive_variable", name_hex);
    if (!name) return fail(name.error());
    EventSink* reporter = &context.events;
    auto file = on_worker<CalculatorFile>(context, link.usb, [&](CalculatorConnection& c) {
        return receive_file(c, *name, type, reporter);
    });
    if (!file) return fail(file.error());
    return Json{{"file_name", file->file_name}, {"data_base64", base64(file->bytes)}};
}

CommandResult delete_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                              std::uint8_t type) {
    auto name = name_bytes("delete_variable", name_hex);
    if (!name) return fail(name.error());
    auto deleted = on_worker<bool>(context, link.usb, [&](CalculatorConnection& c) -> Result<bool> {
        auto done = erase_variable(c, *name, type);
        if (!done) return std::unexpected(done.error());
        return true;
    });
    if (!deleted) return fail(deleted.error());
    return Json(nullptr);
}

CommandResult take_screenshot(CommandContext& context, const LinkServices& link) {
    auto pixels = on_worker<std::vector<std::uint16_t>>(context, link.usb, [](CalculatorConnection& c) { return read_screen(c); });
    if (!pixels) return fail(pixels.error());
    auto png = screenshot_png(*pixels);
    if (!png) return fail(png.error());
    return Json{{"width", kScreenWidth}, {"height", kScreenHeight}, {"png_base64", base64(*png)}};
}

void register_link_commands(CommandTable& table, LinkServices link) {
    auto services = std::make_shared<const LinkServices>(std::move(link));
    table.add("list_variables", [services](CommandContext& c) { return list_variables(c, *services); });
    table.add<std::string, std::uint8_t>("receive_variable", {"name_hex", "type"},
                                         [services](CommandContext& c, const std::string& name, std::uint8_t type) {
                                             return receive_variable(c, *services, name, type);
                                         });
    table.add<std::string, std::uint8_t>("delete_variable", {"name_hex", "type"},
                                         [services](CommandContext& c, const std::string& name, std::uint8_t type) {
                                             return delete_variable(c, *services, name, type);
                                         });
    table.add("take_screenshot", [services](CommandContext& c) { return take_screenshot(c, *services); });
    table.add("detect_calculator", [services](CommandContext& c) { return detect_calculator(c, *services); });
    table.add("get_calculator_id", [services](CommandContext& c) { return get_calculator_id(c, *services); });
    table.add("get_calculator_info", [services](CommandContext& c) { return get_calculator_info(c, *services); });
    table.add<std::string, std::vector<std::uint8_t>>(
        "send_file", {"name", "data"}, [services](CommandContext& c, std::string name, std::vector<std::uint8_t> data) {
            return send_file(c, *services, std::move(name), std::move(data));
        });
}

}  // namespace corvane::usb
