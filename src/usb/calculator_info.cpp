/*
 * Turns the calculator's parameter answers into CalculatorDetails and JSON. read_details asks for
 * the twelve kDetails parameters in one request and passes the parsed values to details_of.
 * details_of pulls out each field by id and leaves it empty when the value is missing or has the
 * wrong length. read_os_version asks only for the two OS parameters and reuses version_text, and
 * details_json writes every field, null where it is empty.
 */
#include "usb/calculator_info.h"

#include <array>
#include <cstdio>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "usb/dusb.h"

namespace corvane::usb {
namespace {

// The request asks in this order, but details_of looks each value up by id, so the answer's order
// does not matter.
constexpr std::array<std::uint16_t, 12> kDetails{
    dusb::param::kProductName, dusb::param::kIdentity,    dusb::param::kHardwareVersion, dusb::param::kBootVersion,
    dusb::param::kBootBuild,   dusb::param::kOsVersion,   dusb::param::kOsBuild,         dusb::param::kFreeRam,
    dusb::param::kFreeArchive, dusb::param::kBatteryGood, dusb::param::kExamMode,        dusb::param::kPython,
};

constexpr std::array<std::uint16_t, 2> kOs{dusb::param::kOsVersion, dusb::param::kOsBuild};

// The longest product name kept: the calculator's own is "TI-84 Plus CE"; a device may send more.
constexpr std::size_t kMostNameCharacters = 64;

const ParameterValue* value_of(std::span<const ParameterValue> values, std::uint16_t id) {
    return find_parameter(values, id);
}

// Accepts only a value of exactly `size` bytes and reads it big-endian: the two bytes 01 02 give
// 258.
std::optional<std::uint32_t> number_of(const ParameterValue* v, std::size_t size) {
    if (v == nullptr || v->value.size() != size) return std::nullopt;
    std::uint32_t n = 0;
    for (std::uint8_t b : v->value) n = n << 8 | b;
    return n;
}

// Exactly one byte, where any nonzero value means true; any other length is unknown.
std::optional<bool> flag_of(const ParameterValue* v) {
    if (v == nullptr || v->value.size() != 1) return std::nullopt;
    return v->value[0] != 0;
}

}  // namespace

std::span<const std::uint16_t> details_parameters() { return kDetails; }

// The first of the four version bytes is skipped. Version bytes 00 05 08 02 with a 2-byte build of
// 10 give "5.8.2.0010"; a build of any other length is left off, giving "5.8.2".
std::optional<std::string> version_text(const ParameterValue* version, const ParameterValue* build) {
    if (version == nullptr || version->value.size() != 4) return std::nullopt;
    const auto& v = version->value;
    std::string text = std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
    if (auto number = number_of(build, 2)) {
        char digits[8];
        // A 2-byte build is at most 65535, five digits, which fits the 8-byte buffer with its
        // terminator.
        std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(*number));
        text += ".";
        text += digits;
    }
    return text;
}

CalculatorDetails details_of(std::span<const ParameterValue> values) {
    CalculatorDetails d;
    if (const ParameterValue* name = value_of(values, dusb::param::kProductName); name != nullptr) {
        // The name's bytes are read as text with trailing NULs dropped. A name that is empty after
        // that stays unknown, and a longer one is cut to 64 characters.
        std::string_view text(reinterpret_cast<const char*>(name->value.data()), name->value.size());
        while (!text.empty() && text.back() == '\0') text.remove_suffix(1);  // some answers end in a NUL
        if (!text.empty()) d.product_name = readable_excerpt(text, kMostNameCharacters);
    }
    // An empty identity value counts as none; otherwise every byte is shown in upper-case hex.
    if (const ParameterValue* id = value_of(values, dusb::param::kIdentity); id != nullptr && !id->value.empty())
        d.calculator_id = hex_bytes_upper(id->value);
    d.hardware_version = number_of(value_of(values, dusb::param::kHardwareVersion), 2);
    d.boot_version = version_text(value_of(values, dusb::param::kBootVersion), value_of(values, dusb::param::kBootBuild));
    d.os_version = version_text(value_of(values, dusb::param::kOsVersion), value_of(values, dusb::param::kOsBuild));
    // Free memory is an 8-byte value whose last 4 bytes are the big-endian count. Any other length
    // leaves the field unknown.
    for (auto [id, slot] : {std::pair{dusb::param::kFreeRam, &d.free_ram}, std::pair{dusb::param::kFreeArchive, &d.free_archive}}) {
        const ParameterValue* v = value_of(values, id);
        if (v != nullptr && v->value.size() == 8) *slot = read_be32(v->value, 4);
    }
    d.battery_ok = flag_of(value_of(values, dusb::param::kBatteryGood));
    d.exam_mode = flag_of(value_of(values, dusb::param::kExamMode));
    d.python = flag_of(value_of(values, dusb::param::kPython));
    return d;
}

Result<CalculatorDetails> read_details(CalculatorConnection& connection) {
    constexpr std::string_view what = "calculator information request";
    dusb::begin_operation(connection);
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kParameterRequest,
                                              build_parameter_request(details_parameters()));
        !sent)
        return std::unexpected(sent.error());
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kParameterData, what);
    if (!answer) return std::unexpected(answer.error());
    auto values = parse_parameter_data(*answer, what);
    if (!values) return std::unexpected(values.error());
    return details_of(*values);
}

// Every failure, whether in sending, receiving or parsing, gives nothing, so the caller cannot
// tell why the version is missing.
std::optional<std::string> read_os_version(CalculatorConnection& connection) {
    dusb::begin_operation(connection);
    if (!dusb::send_virtual_packet(connection, dusb::vtype::kParameterRequest, build_parameter_request(kOs)))
        return std::nullopt;
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kParameterData, "OS version request");
    if (!answer) return std::nullopt;
    auto values = parse_parameter_data(*answer, "OS version request");
    if (!values) return std::nullopt;
    return version_text(value_of(*values, dusb::param::kOsVersion), value_of(*values, dusb::param::kOsBuild));
}

Json details_json(const CalculatorDetails& d) {
    auto or_null = [](const auto& optional) { return optional ? Json(*optional) : Json(nullptr); };
    Json j = Json::object();
    // The model is written as fixed text, whatever the calculator answered.
    j["model"] = "TI-84 Plus CE";
    j["product_name"] = or_null(d.product_name);
    j["calculator_id"] = or_null(d.calculator_id);
    j["os_version"] = or_null(d.os_version);
    j["boot_version"] = or_null(d.boot_version);
    j["hardware_version"] = or_null(d.hardware_version);
    j["free_ram"] = or_null(d.free_ram);
    j["free_archive"] = or_null(d.free_archive);
    j["battery_ok"] = or_null(d.battery_ok);
    j["exam_mode"] = or_null(d.exam_mode);
    j["python"] = or_null(d.python);
    return j;
}

}  // namespace corvane::usb
