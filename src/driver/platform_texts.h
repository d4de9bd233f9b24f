#pragma once

#include <string_view>

#include "driver/environment.h"

namespace corvane::driver {

// The sentences of the check and of the installation that differ between platforms. Windows speaks
// of the WinUSB driver bound to the calculator; Linux of this user account's access to its node.
struct PlatformTexts {
    Platform platform;
    std::string_view name;              // DriverStatus.platform
    std::string_view ready;             // opened
    std::string_view ready_not_opened;  // access is set up but the open failed
    std::string_view no_access;         // Linux: the open was refused for lack of permission
    std::string_view no_driver;         // Windows: no driver bound
    std::string_view bound_to_before;   // Windows: "... the '" {name} "' driver ..."
    std::string_view bound_to_after;
    std::string_view not_required;      // systems without a driver question
    std::string_view declined;          // the administrator prompt was dismissed
    std::string_view not_back_online;   // installed, but no Ready after ten checks
};

const PlatformTexts& texts_for(Platform platform);

inline constexpr std::string_view kNoDeviceDetail = "No TI-84 CE detected. Please connect your calculator via USB.";
inline constexpr std::string_view kFixNoDevice =
    "No TI-84 CE detected. Connect your calculator via USB, then try again.";

}  // namespace corvane::driver
