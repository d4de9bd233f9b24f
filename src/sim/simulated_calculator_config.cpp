// Reading a simulated calculator's configuration from JSON, for the headless runner's --simulate.

#include <array>
#include <set>

#include "sim/simulated_calculator.h"

#include "common/hex.h"

namespace corvane::sim {
namespace {

using usb::UsbErrorKind;

// Maps the error names accepted in JSON to USB error kinds. error_kind scans it linearly for an
// exact, case-sensitive match.
constexpr std::array<std::pair<std::string_view, UsbErrorKind>, 14> kErrorNames{{
    {"io", UsbErrorKind::Io},
    {"invalid-param", UsbErrorKind::InvalidParam},
    {"access", UsbErrorKind::Access},
    {"no-device", UsbErrorKind::NoDevice},
    {"not-found", UsbErrorKind::NotFound},
    {"busy", UsbErrorKind::Busy},
    {"timeout", UsbErrorKind::Timeout},
    {"overflow", UsbErrorKind::Overflow},
    {"pipe", UsbErrorKind::Pipe},
    {"interrupted", UsbErrorKind::Interrupted},
    {"no-mem", UsbErrorKind::NoMem},
    {"not-supported", UsbErrorKind::NotSupported},
    {"malformed-descriptor", UsbErrorKind::MalformedDescriptor},
    {"other", UsbErrorKind::Other},
}};

// Example: problem("ports", "must be a list") gives: simulated calculator: "ports" must be a list.
std::string problem(std::string_view key, std::string_view what) {
    return "simulated calculator: \"" + std::string(key) + "\" " + std::string(what);
}

// A non-string value and an unknown name both give the same message.
Result<UsbErrorKind> error_kind(const Json& value, std::string_view key) {
    if (value.is_string()) {
        for (const auto& [name, kind] : kErrorNames)
            if (value.get<std::string>() == name) return kind;
    }
    return fail(problem(key, "must be a USB error name such as \"access\", \"busy\" or \"no-device\""));
}

Result<std::vector<std::uint8_t>> hex_bytes(const Json& value, std::string_view key) {
    if (!value.is_string()) return fail(problem(key, "must be a string of hexadecimal digits"));
    auto bytes = parse_hex_bytes(value.get<std::string>());
    // Any string that parse_hex_bytes rejects gets this message.
    if (!bytes) return fail(problem(key, "must be an even number of hexadecimal digits"));
    return std::move(*bytes);
}

template <class T>
Result<T> number(const Json& value, std::string_view key, std::uint64_t max) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
        return fail(problem(key, "must be a whole number from 0 to " + std::to_string(max)));
    return static_cast<T>(value.get<std::uint64_t>());
}

Result<ReplyFault> reply_fault(const Json& f) {
    // Every fault needs a string "reply". The remaining keys that apply depend on which reply it
    // names.
    if (!f.contains("reply") || !f["reply"].is_string()) return fail(problem("reply", "is required in every fault"));
    const std::string reply = f["reply"].get<std::string>();
    if (reply == "silence") return ReplyFault::silence();
    if (reply == "error") {
        // An error reply without "code" becomes a virtual packet of type 0xEE00 with no data
        // rather than an error packet.
        if (!f.contains("code")) return ReplyFault::virtual_packet(0xEE00, {});
        auto code = number<std::uint16_t>(f["code"], "code", 0xFFFF);
        if (!code) return std::unexpected(code.error());
        return ReplyFault::error_packet(*code);
    }
    if (reply == "virtual") {
        // "type" has no default, so it is required; "data" defaults to no bytes.
        auto type = number<std::uint16_t>(f.value("type", Json()), "type", 0xFFFF);
        if (!type) return std::unexpected(type.error());
        auto data = hex_bytes(f.value("data", Json("")), "data");
        if (!data) return std::unexpected(data.error());
        return ReplyFault::virtual_packet(*type, std::move(*data));
    }
    if (reply == "raw") {
        // "bytes" is required; a missing key gives null, which hex_bytes rejects.
        auto bytes = hex_bytes(f.value("bytes", Json()), "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return ReplyFault::raw_bytes(std::move(*bytes));
    }
    if (reply == "oversized") return ReplyFault::oversized_virtual();
    if (reply == "ack-type") {
        auto type = number<std::uint8_t>(f.value("type", Json()), "type", 0xFF);
        if (!type) return std::unexpected(type.error());
        return ReplyFault::acknowledge_with_type(*type);
    }
    if (reply == "disconnect") return ReplyFault::disconnect();
    if (reply == "disconnect-mid-reply") return ReplyFault::disconnect_mid_reply();
    if (reply == "zero-length-reads") {
        // "count" is required here, from 0 to 1000.
        auto count = number<int>(f.value("count", Json()), "count", 1000);
        if (!count) return std::unexpected(count.error());
        return ReplyFault::zero_length_reads(*count);
    }
    if (reply == "delay" || reply == "delay-each") {
        // "count" defaults to 1 and "delay_us" to 0. "delay" builds the fault with delays, and
        // "delay-each" with delays_before_each.
        auto count = number<int>(f.value("count", Json(1u)), "count", 1000);
        if (!count) return std::unexpected(count.error());
        auto delay = number<std::uint32_t>(f.value("delay_us", Json(0u)), "delay_us", 0xFFFFFFFF);
        if (!delay) return std::unexpected(delay.error());
        return reply == "delay" ? ReplyFault::delays(*count, *delay) : ReplyFault::delays_before_each(*count, *delay);
    }
    return fail(problem("reply",
                        "must be one of silence, error, virtual, raw, oversized, ack-type, disconnect, "
                        "disconnect-mid-reply, zero-length-reads, delay, delay-each"));
}

// {"name": "NOTES", "type": 21, "archived": true, "version": 0, "data": "HEX"}: the name as the link speaks
// it, or "name_hex" for bytes that are no text (a hostile device's); "size", when given, must be the data's.
// A --received report's variables read back as the same variables.
Result<StoredVariable> stored_variable(const Json& v) {
    // Rejects any key outside the known set. "name" and "name_hex" are mutually exclusive and one
    // must be present. "type" is required, while "version", "archived" and "data" default to 0,
    // false and empty.
    if (!v.is_object()) return fail(problem("variables", "must be a list of objects"));
    static const std::set<std::string> known{"name", "name_hex", "type", "archived", "version", "size", "data"};
    for (const auto& [key, value] : v.items())
        if (!known.contains(key)) return fail(problem(key, "is not a variable setting"));
    StoredVariable out;
    if (v.contains("name") && v.contains("name_hex")) return fail(problem("name_hex", "cannot be given with name"));
    if (!v.contains("name_hex")) {
        if (!v["name"].is_string() || v["name"].get<std::string>().empty())
            return fail(problem("name", "must be the variable's name"));
        const std::string name = v["name"].get<std::string>();
        // The name's UTF-8 bytes are stored as they are, with no conversion.
        out.name.assign(name.begin(), name.end());
    } else {
        auto name = hex_bytes(v["name_hex"], "name_hex");
        if (!name) return std::unexpected(name.error());
        if (name->empty()) return fail(problem("name_hex", "must be the variable's name"));
        out.name = std::move(*name);
    }
    auto type = number<std::uint8_t>(v.value("type", Json()), "type", 0xFF);
    if (!type) return std::unexpected(type.error());
    out.type = *type;
    auto version = number<std::uint8_t>(v.value("version", Json(0u)), "version", 0xFF);
    if (!version) return std::unexpected(version.error());
    out.version = *version;
    const Json archived = v.value("archived", Json(false));
    if (!archived.is_boolean()) return fail(problem("archived", "must be true or false"));
    out.archived = archived.get<bool>();
    auto data = hex_bytes(v.value("data", Json("")), "data");
    if (!data) return std::unexpected(data.error());
    out.data = std::move(*data);
    // "size" is only a check. The stored size always comes from data, and a mismatch or
    // non-integer fails.
    if (v.contains("size") && !(v["size"].is_number_unsigned() && v["size"].get<std::uint64_t>() == out.data.size()))
        return fail(problem("size", "must be the number of bytes in data"));
    return out;
}

Result<StageFault> stage_fault(const Json& f) {
    if (!f.is_object()) return fail(problem("faults", "must be a list of objects"));
    // Unknown keys are rejected before anything is read. Keys that the chosen reply does not use
    // are accepted and ignored.
    static const std::set<std::string> known{"stage", "reply", "code", "type", "data", "bytes", "count", "delay_us", "skip", "times"};
    for (const auto& [key, value] : f.items())
        if (!known.contains(key)) return fail(problem(key, "is not a fault setting"));
    auto stage = f.contains("stage") && f["stage"].is_string() ? stage_from_name(f["stage"].get<std::string>())
                                                                : std::nullopt;
    if (!stage)
        return fail(problem("stage",
                            "must be one of buffer-size, set-mode, parameter, request-to-send, contents, "
                            "end-of-transmission, listing, variable-request, delete"));
    auto fault = reply_fault(f);
    if (!fault) return std::unexpected(fault.error());
    StageFault out{*stage, std::move(*fault)};
    // skip and times are optional, each from 0 to 1000000. Left out, they keep StageFault's
    // defaults.
    if (f.contains("skip")) {
        auto skip = number<int>(f["skip"], "skip", 1000000);
        if (!skip) return std::unexpected(skip.error());
        out.skip = *skip;
    }
    if (f.contains("times")) {
        auto times = number<int>(f["times"], "times", 1000000);
        if (!times) return std::unexpected(times.error());
        out.times = *times;
    }
    return out;
}

// "5.8.2.0010" or "5.8.2": the parts a calculator gives.
Result<CalculatorVersion> version(const Json& value, std::string_view key) {
    const std::string message = "must be a version such as \"5.8.2.0010\" or \"5.8.2\"";
    if (!value.is_string()) return fail(problem(key, message));
    std::vector<unsigned long> parts;
    std::string text = value.get<std::string>();
    std::size_t at = 0;
    // The <= makes a trailing dot produce an empty last part, which fails. "5.8." is rejected, and
    // so is "5..2".
    while (at <= text.size()) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string part = text.substr(at, dot - at);
        // Limiting each part to five digits keeps stoul within range before the range checks
        // below.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
            return fail(problem(key, message));
        parts.push_back(std::stoul(part));
        at = dot + 1;
    }
    // Three or four parts are allowed. The first three must be 0–255 and the build 0–65535.
    // Example: "5.8.2.0010" gives 5, 8, 2 and build 10.
    if (parts.size() < 3 || parts.size() > 4 || parts[0] > 255 || parts[1] > 255 || parts[2] > 255 ||
        (parts.size() == 4 && parts[3] > 0xFFFF))
        return fail(problem(key, message));
    CalculatorVersion v{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                        static_cast<std::uint8_t>(parts[2]), std::nullopt};
    if (parts.size() == 4) v.build = static_cast<std::uint16_t>(parts[3]);
    return v;
}

// A list of settings, each read by `read`; the first that cannot be read is the error.
template <class T>
Result<> read_list(const Json& value, std::string_view key, std::vector<T>& out, Result<T> (*read)(const Json&)) {
    // Appends to out. On failure the items already read stay in out, and the caller discards the
    // config.
    if (!value.is_array()) return fail(problem(key, "must be a list"));
    for (const Json& item : value) {
        auto read_item = read(item);
        if (!read_item) return std::unexpected(read_item.error());
        out.push_back(std::move(*read_item));
    }
    return {};
}

}  // namespace

Result<CalculatorConfig> config_from_json(const Json& json) {
    if (!json.is_object()) return fail("simulated calculator: the configuration must be a JSON object");
    CalculatorConfig c;
    // Keys are handled in the order items() yields them. Each key sets one field, and the first
    // key that fails ends the parse.
    for (const auto& [key, value] : json.items()) {
        Result<> ok;
        // The three helpers write the field only on success and otherwise record the error in ok,
        // which the loop checks after each key.
        auto set_number = [&]<class T>(T& field, std::uint64_t max) {
            auto n = number<T>(value, key, max);
            if (n) field = *n;
            else ok = std::unexpected(n.error());
        };
        auto set_error = [&](std::optional<UsbErrorKind>& field) {
            auto kind = error_kind(value, key);
            if (kind) field = *kind;
            else ok = std::unexpected(kind.error());
        };
        auto set_flag = [&](bool& field) {
            if (value.is_boolean()) field = value.get<bool>();
            else ok = fail(problem(key, "must be true or false"));
        };
        if (key == "vendor_id") set_number(c.vendor_id, 0xFFFF);
        else if (key == "product_id") set_number(c.product_id, 0xFFFF);
        else if (key == "serial") {
            if (value.is_null()) c.serial.reset();
            else if (value.is_string()) c.serial = value.get<std::string>();
            else ok = fail(problem(key, "must be a string or null"));
        } else if (key == "bus") set_number(c.bus_number, 0xFF);
        else if (key == "address") set_number(c.device_address, 0xFF);
        else if (key == "ports") {
            // [4, 2]: port 2 of the hub on port 4 of the root hub
            c.port_path.clear();
            // Takes 1 to 7 entries, each from 1 to 255; port 0 is refused because ports are
            // numbered from 1. The old path is cleared first.
            if (!value.is_array() || value.empty() || value.size() > 7) ok = fail(problem(key, "must be a list of 1 to 7 port numbers"));
            for (const Json& port : value) {
                auto n = number<std::uint8_t>(port, key, 255);
                if (!n || *n == 0) {
                    ok = fail(problem(key, "must be a list of 1 to 7 port numbers from 1 to 255"));
                    break;
                }
                c.port_path.push_back(*n);
            }
        }
        else if (key == "granted_buffer_size") set_number(c.granted_buffer_size, 0xFFFFFFFF);
        else if (key == "identity") {
            auto bytes = hex_bytes(value, key);
            if (bytes) c.identity = std::move(*bytes);
            else ok = std::unexpected(bytes.error());
        } else if (key == "product_name") {
            if (value.is_string()) c.product_name = value.get<std::string>();
            else ok = fail(problem(key, "must be a string"));
        } else if (key == "os_version" || key == "boot_version") {
            auto v = version(value, key);
            // The key decides which of the two version fields receives the parsed value.
            if (v) (key == "os_version" ? c.os_version : c.boot_version) = *v;
            else ok = std::unexpected(v.error());
        } else if (key == "hardware_version") set_number(c.hardware_version, 0xFFFF);
        else if (key == "exam_mode") set_flag(c.exam_mode);
        else if (key == "battery_low") set_flag(c.battery_low);
        else if (key == "python") {
            if (value.is_null()) c.python.reset();
            else if (value.is_boolean()) c.python = value.get<bool>();
            else ok = fail(problem(key, "must be true, false or null (an OS that does not know it)"));
        } else if (key == "reply_piece_size") set_number(c.reply_piece_size, 0x100000);
        else if (key == "ram_capacity") set_number(c.ram_capacity, 0xFFFFFFFF);
        else if (key == "archive_capacity") set_number(c.archive_capacity, 0xFFFFFFFF);
        else if (key == "in_chunk_limit") set_number(c.in_chunk_limit, 64);
        else if (key == "transfer_latency_us") set_number(c.transfer_latency_us, 1000000);
        else if (key == "merge_replies") set_flag(c.merge_replies);
        else if (key == "record_traffic") set_flag(c.record_traffic);
        else if (key == "disconnect_after_bytes") {
            // Read through a plain number first, so the optional is set only when the value is
            // valid.
            std::size_t n = 0;
            set_number(n, 0xFFFFFFFF);
            if (ok) c.disconnect_after_bytes = n;
        } else if (key == "disconnect_error") {
            // disconnect_error is not optional, so it is read into a temporary and copied only on
            // success.
            std::optional<UsbErrorKind> kind;
            set_error(kind);
            if (kind) c.disconnect_error = *kind;
        } else if (key == "open_error") set_error(c.open_error);
        else if (key == "config_error") set_error(c.config_error);
        else if (key == "no_interfaces") set_flag(c.no_interfaces);
        else if (key == "claim_error") set_error(c.claim_error);
        else if (key == "serial_error") set_error(c.serial_error);
        else if (key == "descriptor_fails_when_open") set_flag(c.descriptor_fails_when_open);
        else if (key == "descriptor_unreadable") set_flag(c.descriptor_unreadable);
        else if (key == "appear_after_ms") set_number(c.appear_after_ms, 3600000);
        else if (key == "access_denied") set_flag(c.access_denied);
        else if (key == "variables") ok = read_list(value, key, c.variables, stored_variable);
        else if (key == "faults") ok = read_list(value, key, c.faults, stage_fault);
        else {
            // Any key not listed above is an error rather than being ignored.
            ok = fail(problem(key, "is not a setting of the simulated calculator"));
        }
        if (!ok) return std::unexpected(ok.error());
    }
    return c;
}

namespace {

// What sets the n-th calculator of a class set apart, for each of these not configured for it.
struct Unset {
    // Each flag is true when that field was not configured, so place may change it.
    bool ports = true, address = true, identity = true, serial = true;
};

// Example for n = 2 with nothing configured: ports {3} and address 7. The identity's last byte
// gains 2. Serial "ABC7" becomes "ABC9", "ABC9" wraps to "ABC1", and "ABC" becomes "ABC2". For n =
// 0, only ports {1} and address 5 are set.
void place(CalculatorConfig& config, std::size_t n, Unset unset) {
    const auto step = static_cast<std::uint8_t>(n);
    if (unset.ports) config.port_path = {static_cast<std::uint8_t>(1 + step)};
    if (unset.address) config.device_address = static_cast<std::uint8_t>(5 + step);
    // The first calculator keeps its identity and serial, so only the later ones differ from the
    // base.
    if (n == 0) return;
    if (unset.identity && !config.identity.empty()) config.identity.back() += step;
    if (unset.serial && config.serial && !config.serial->empty()) {
        char& last = config.serial->back();
        if (last >= '0' && last <= '9') last = static_cast<char>('0' + (last - '0' + step) % 10);
        else *config.serial += std::to_string(n);
    }
}

}  // namespace

// The first copy is the base exactly, since place is not called for it. Later copies get distinct
// ports, addresses, identities and serials.
std::vector<CalculatorConfig> class_set(const CalculatorConfig& base, std::size_t count) {
    std::vector<CalculatorConfig> configs;
    for (std::size_t n = 0; n < count; ++n) {
        configs.push_back(base);
        if (n > 0) place(configs.back(), n, {});
    }
    return configs;
}

Result<std::vector<CalculatorConfig>> configs_from_json(const Json& json) {
    // An object without "calculators", or a non-object, is read as a single configuration, which
    // place leaves unchanged.
    if (!json.is_object() || !json.contains("calculators")) {
        auto one = config_from_json(json);
        if (!one) return std::unexpected(one.error());
        return std::vector<CalculatorConfig>{std::move(*one)};
    }
    // "calculators" must be the only key in the object.
    if (json.size() != 1) return fail("simulated calculator: \"calculators\" cannot be given with other settings");
    const Json& list = json["calculators"];
    if (!list.is_array() || list.empty() || list.size() > 127)
        return fail("simulated calculator: \"calculators\" must be a list of 1 to 127 calculators");
    std::vector<CalculatorConfig> configs;
    for (std::size_t n = 0; n < list.size(); ++n) {
        auto config = config_from_json(list[n]);
        // The calculator number in the message is 1-based.
        if (!config) return fail(config.error() + " (calculator " + std::to_string(n + 1) + ")");
        // Only fields that this entry leaves out are varied. Unlike class_set, entry 0 also gets
        // ports {1} and address 5 when it gives none.
        place(*config, n, {!list[n].contains("ports"), !list[n].contains("address"), !list[n].contains("identity"),
                           !list[n].contains("serial")});
        configs.push_back(std::move(*config));
    }
    return configs;
}

}  // namespace corvane::sim
