/*
 * Words the driver check's answer for the page: each state kind gets a fixed name, and the status
 * becomes one JSON object.
 */
#include "driver/driver_status.h"

namespace corvane::driver {

std::string_view state_name(DriverState::Kind kind) {
    switch (kind) {
        case DriverState::Kind::Ready: return "Ready";
        case DriverState::Kind::WrongDriver: return "WrongDriver";
        case DriverState::Kind::NoDevice: return "NoDevice";
        case DriverState::Kind::NotRequired: return "NotRequired";
        case DriverState::Kind::Error: return "Error";
    }
    // Reached only by a value outside the five enumerators, which is reported as Error.
    return "Error";
}

Json DriverStatus::to_json() const {
    Json out = Json::object();
    // Error is the only kind with text, so it becomes {"Error": text}; every other kind is its
    // bare name, e.g. "Ready".
    if (state.kind == DriverState::Kind::Error) {
        Json error = Json::object();
        error["Error"] = state.error;
        out["state"] = std::move(error);
    } else {
        out["state"] = std::string(state_name(state.kind));
    }
    out["platform"] = platform;
    out["detail"] = detail;
    return out;
}

}  // namespace corvane::driver
