#pragma once

// What the calculator says of itself, asked in one parameter request: its name, identity, OS and boot
// versions, free memory, battery, exam mode and Python. Each parameter may come with an error of its own
// (an older OS does not know Python): that one is unknown, the rest stand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "usb/calculator_connection.h"
#include "usb/dusb_packets.h"

namespace corvane::usb {

struct CalculatorDetails {
    std::optional<std::string> product_name;
    std::optional<std::string> calculator_id;  // the full id in upper-case hexadecimal
    std::optional<std::string> os_version;     // "5.8.2.0010"
    std::optional<std::string> boot_version;
    std::optional<std::uint32_t> hardware_version;
    std::optional<std::uint32_t> free_ram;
    std::optional<std::uint32_t> free_archive;
    std::optional<bool> battery_ok;
    std::optional<bool> exam_mode;
    std::optional<bool> python;
};

// The parameters asked for the details, in the order asked.
std::span<const std::uint16_t> details_parameters();

// "major.minor.patch.build" from a version value (unused, major, minor, patch) and its build number (four
// digits); "major.minor.patch" without a build. Nothing when the value is not four bytes.
std::optional<std::string> version_text(const ParameterValue* version, const ParameterValue* build);

// The details in the calculator's answer to details_parameters().
CalculatorDetails details_of(std::span<const ParameterValue> values);

// Asks the calculator (one parameter request) over an open connection.
Result<CalculatorDetails> read_details(CalculatorConnection& connection);
// Only its OS version (a shorter request, for detecting the calculator): nothing when it does not say.
std::optional<std::string> read_os_version(CalculatorConnection& connection);

// {"model", "product_name", "calculator_id", "os_version", "boot_version", "hardware_version", "free_ram",
// "free_archive", "battery_ok", "exam_mode", "python"}, null where the calculator did not say.
Json details_json(const CalculatorDetails& details);

}  // namespace corvane::usb
