#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace corvane::driver {

// Whether the calculator's USB access is usable; Error carries the text of a check that could not run.
struct DriverState {
    enum class Kind { Ready, WrongDriver, NoDevice, NotRequired, Error };
    Kind kind = Kind::NoDevice;
    std::string error;  // only for Error

    static DriverState error_with(std::string text) { return {Kind::Error, std::move(text)}; }
    bool operator==(const DriverState&) const = default;
};

// The answer of the check, as the page receives it: {"state", "platform", "detail"} in this order.
struct DriverStatus {
    DriverState state;
    std::string platform;
    std::string detail;

    Json to_json() const;
    bool operator==(const DriverStatus&) const = default;
};

// "Ready", "WrongDriver", "NoDevice", "NotRequired", "Error".
std::string_view state_name(DriverState::Kind kind);

}  // namespace corvane::driver
