/*
 * Carries out the calculator link commands and registers them, along with the decoder for the
 * `devices` argument. Each command checks its arguments first, then does its USB work on a
 * blocking worker through `context.runtime.run_blocking`, and turns the worker's Result into JSON
 * or a failure. Most commands go through on_worker, which opens a connection of its own for each
 * call through with_connection. send_file is the exception: it opens the connection in one worker
 * run and transfers in a second, or hands several calculators to send_to_each.
 */
#include "usb/calculator_commands.h"

#include <memory>

#include "common/base64.h"
#include "common/hex.h"
#include "common/wipe.h"
#include "core/runtime.h"
#include "usb/calculator_contents.h"
#include "usb/calculator_info.h"
#include "usb/connection.h"
#include "usb/link_session.h"
#include "usb/send_variable.h"
#include "usb/variable_name.h"

namespace corvane::usb {
namespace {

// Runs `work` over a connection of its own to the calculator `device` (or the first) on a blocking worker.
template <class T, class Work>
Result<T> on_worker(CommandContext& context, UsbBackend& usb, const OptionalDevice& device, Work work) {
    // `usb` and `device` are captured by reference and `work` is moved in; run_blocking hands back
    // the worker's Result.
    return context.runtime.run_blocking<T>(kUsbTaskFailed, [&usb, &device, work = std::move(work)]() mutable -> Result<T> {
        return with_connection(usb, device, work);
    });
}

// Accepts 1 to 255 bytes of hex digits: "41" gives one byte. Bad digits, an empty name or a longer
// one all give the same argument error, naming the command.
Result<std::vector<std::uint8_t>> name_bytes(std::string_view command, const std::string& name_hex) {
    auto name = parse_hex_bytes(name_hex);
    if (!name || name->empty() || name->size() > 255)
        return fail(wrong_argument_type_error(command, "name_hex", "the variable's name in hexadecimal digits"));
    return std::move(*name);
}

// Standard alphabet with padding: two bytes become four characters ending in one '='.
std::string base64(std::span<const std::uint8_t> bytes) {
    return base64_encode(bytes, Base64Alphabet::Standard, Base64Padding::Required);
}

}  // namespace

}  // namespace corvane::usb

namespace corvane {

// A string is accepted only if it is exactly "all". Otherwise a non-empty array of non-empty
// strings is taken in order, duplicates kept, so ["a","a"] lists "a" twice. After a false return
// `out` may hold the ids read so far.
bool ArgumentDecoder<usb::DeviceSelection>::decode(const Json& value, usb::DeviceSelection& out) {
    out = {};
    if (value.is_string()) {
        out.all = value.get<std::string>() == "all";
        return out.all;
    }
    if (!value.is_array() || value.empty()) return false;
    for (const Json& device : value) {
        if (!device.is_string() || device.get<std::string>().empty()) return false;
        out.devices.push_back(device.get<std::string>());
    }
    return true;
}

}  // namespace corvane

namespace corvane::usb {

Json CalculatorInfo::to_json() const {
    Json j = Json::object();
    j["connected"] = connected;
    j["model"] = model;
    j["calculator_id"] = calculator_id;
    j["os_version"] = os_version;
    return j;
}

// A calculator that cannot be opened or found is not an error: the default CalculatorInfo is
// answered. The command fails only when the worker run itself fails. When identification fails,
// the id is "unknown".
CommandResult detect_calculator(CommandContext& context, const LinkServices& link, const OptionalDevice& device) {
    UsbBackend& usb = link.usb;
    auto info = context.runtime.run_blocking<CalculatorInfo>(kUsbTaskFailed, [&usb, &device]() -> Result<CalculatorInfo> {
        // A calculator that cannot be opened, or is not there, is not connected as far as the page is concerned.
        auto found = with_connection(usb, device, [](CalculatorConnection& connection) -> Result<CalculatorInfo> {
            auto identity = identify_calculator(connection);
            // The calculator's own OS version when it tells it; "5.x" only when it does not.
            std::optional<std::string> os;
            // The OS version is asked for only when identification got an answer.
            if (identity && identity->answered) os = read_os_version(connection);
            return CalculatorInfo{true, "TI-84 Plus CE", identity ? identity->id : "unknown", os.value_or("5.x")};
        });
        return found ? *found : CalculatorInfo{};
    });
    if (!info) return fail(info.error());
    return info->to_json();
}

CommandResult get_calculator_id(CommandContext& context, const LinkServices& link, const OptionalDevice& device) {
    auto identity =
        on_worker<std::string>(context, link.usb, device, [](CalculatorConnection& c) { return read_calculator_id(c); });
    if (!identity) return fail(identity.error());
    return Json(*identity);
}

// A failed fallback lookup leaves `calculator_id` unset rather than failing the command.
CommandResult get_calculator_info(CommandContext& context, const LinkServices& link, const OptionalDevice& device) {
    auto details = on_worker<CalculatorDetails>(context, link.usb, device, [](CalculatorConnection& c) -> Result<CalculatorDetails> {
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

// Every failure goes through `failed`, which first sends a final "error" event on the reporter and
// then fails with the same sentence. With `device` given, events go through a DeviceEvents wrapper
// on `context.events`.
CommandResult send_file(CommandContext& context, const LinkServices& link, std::string name,
                        std::vector<std::uint8_t> data, const OptionalDevice& device,
                        const std::optional<DeviceSelection>& devices) {
    std::optional<DeviceEvents> tagged;
    if (device) tagged.emplace(context.events, *device);
    EventSink* reporter = tagged ? static_cast<EventSink*>(&*tagged) : &context.events;
    auto failed = [&](std::string message) -> CommandResult {
        report_progress(reporter, "error", 0.0, message);
        return fail(std::move(message));
    };
    // An unset `may_send` counts as not signed in. Sign-in, emptiness and the file's own contents
    // are all checked before any USB work is done.
    if (!link.may_send || !link.may_send()) return failed("Not authenticated. Please log in before transferring files.");
    if (data.empty()) return failed("The file is empty and cannot be transferred.");
    // A damaged calculator file is refused before the calculator is opened.
    if (auto checked = variables_of_file(name, data); !checked) return failed(checked.error());
    UsbBackend& usb = link.usb;
    const RetryTiming& timing = link.retry;

    // With `devices`, `device` is ignored: send_to_each gets the untagged `context.events`, and
    // each calculator's outcome lands in the returned JSON instead of failing the command.
    if (devices) {
        // The same file to several calculators at once, each with its own progress and result.
        auto results = context.runtime.run_blocking<Json>(kUsbTaskFailed, [&]() -> Result<Json> {
            auto ids = resolve_devices(usb, *devices);
            if (!ids) return std::unexpected(ids.error());
            const std::vector<FileToSend> files{{name, data}};
            return send_to_each(usb, *ids, files, context.events, timing, {0.0, 1.0});
        });
        // Runs whether or not the sending succeeded, before the result is looked at.
        wipe(data);
        if (!results) return failed(results.error());
        return std::move(*results);
    }

    // Opening and transferring are two separate worker runs, and the opened connection is moved
    // into the second one.
    auto connection = context.runtime.run_blocking<CalculatorConnection>(
        kUsbTaskFailed, [&usb, &device]() -> Result<CalculatorConnection> { return open_connection(usb, device); });
    if (!connection) return failed(connection.error());

    auto sent = context.runtime.run_blocking<bool>(
        kUsbTaskFailed, [&, opened = std::move(*connection)]() mutable -> Result<bool> {
            // The connection the transfer ends with closes itself here.
            auto done = transfer_with_retry(usb, std::move(opened), name, data, reporter, 0.0, 1.0, timing, device);
            if (!done) return std::unexpected(done.error());
            return true;
        });
    if (!sent) return failed(sent.error());
    return Json(nullptr);
}

// `name_hex` is the uppercase hex form of the name bytes, the form receive_variable and
// delete_variable take back through name_bytes.
CommandResult list_variables(CommandContext& context, const LinkServices& link, const OptionalDevice& device) {
    auto contents =
        on_worker<CalculatorContents>(context, link.usb, device, [](CalculatorConnection& c) { return read_contents(c); });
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
                               std::uint8_t type, const OptionalDevice& device) {
    // A bad name fails before any worker or connection is used.
    auto name = name_bytes("receive_variable", name_hex);
    if (!name) return fail(name.error());
    std::optional<DeviceEvents> tagged;
    if (device) tagged.emplace(context.events, *device);
    EventSink* reporter = tagged ? static_cast<EventSink*>(&*tagged) : &context.events;
    auto file = on_worker<CalculatorFile>(context, link.usb, device, [&](CalculatorConnection& c) {
        return receive_file(c, *name, type, reporter);
    });
    if (!file) return fail(file.error());
    // The received bytes go back as padded standard Base64 next to the file name.
    return Json{{"file_name", file->file_name}, {"data_base64", base64(file->bytes)}};
}

CommandResult delete_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                              std::uint8_t type, const OptionalDevice& device) {
    auto name = name_bytes("delete_variable", name_hex);
    if (!name) return fail(name.error());
    // erase_variable's success value is not kept; any success becomes `true`, and the command
    // answers null.
    auto deleted = on_worker<bool>(context, link.usb, device, [&](CalculatorConnection& c) -> Result<bool> {
        auto done = erase_variable(c, *name, type);
        if (!done) return std::unexpected(done.error());
        return true;
    });
    if (!deleted) return fail(deleted.error());
    return Json(nullptr);
}

CommandResult take_screenshot(CommandContext& context, const LinkServices& link, const OptionalDevice& device) {
    // The worker only reads the raw 16-bit pixels; the PNG is built on the calling side once the
    // connection is done with.
    auto pixels = on_worker<std::vector<std::uint16_t>>(context, link.usb, device,
                                                        [](CalculatorConnection& c) { return read_screen(c); });
    if (!pixels) return fail(pixels.error());
    auto png = screenshot_png(*pixels);
    if (!png) return fail(png.error());
    return Json{{"width", kScreenWidth}, {"height", kScreenHeight}, {"png_base64", base64(*png)}};
}

void register_link_commands(CommandTable& table, LinkServices link) {
    // One shared copy of the services lives as long as any registered command, and each lambda
    // holds only a pointer to it.
    auto services = std::make_shared<const LinkServices>(std::move(link));
    table.add<OptionalDevice>("list_variables", {"device"},
                      [services](CommandContext& c, const OptionalDevice& device) { return list_variables(c, *services, device); });
    table.add<std::string, std::uint8_t, OptionalDevice>(
        "receive_variable", {"name_hex", "type", "device"},
        [services](CommandContext& c, const std::string& name, std::uint8_t type, const OptionalDevice& device) {
            return receive_variable(c, *services, name, type, device);
        });
    table.add<std::string, std::uint8_t, OptionalDevice>(
        "delete_variable", {"name_hex", "type", "device"},
        [services](CommandContext& c, const std::string& name, std::uint8_t type, const OptionalDevice& device) {
            return delete_variable(c, *services, name, type, device);
        });
    table.add<OptionalDevice>("take_screenshot", {"device"},
                      [services](CommandContext& c, const OptionalDevice& device) { return take_screenshot(c, *services, device); });
    table.add<OptionalDevice>("detect_calculator", {"device"}, [services](CommandContext& c, const OptionalDevice& device) {
        return detect_calculator(c, *services, device);
    });
    table.add<OptionalDevice>("get_calculator_id", {"device"}, [services](CommandContext& c, const OptionalDevice& device) {
        return get_calculator_id(c, *services, device);
    });
    table.add<OptionalDevice>("get_calculator_info", {"device"}, [services](CommandContext& c, const OptionalDevice& device) {
        return get_calculator_info(c, *services, device);
    });
    // The argument names follow the type list in the same order; `name` and `data` arrive by value
    // and are moved into send_file.
    table.add<std::string, std::vector<std::uint8_t>, OptionalDevice, std::optional<DeviceSelection>>(
        "send_file", {"name", "data", "device", "devices"},
        [services](CommandContext& c, std::string name, std::vector<std::uint8_t> data, const OptionalDevice& device,
                   const std::optional<DeviceSelection>& devices) {
            return send_file(c, *services, std::move(name), std::move(data), device, devices);
        });
}

}  // namespace corvane::usb
