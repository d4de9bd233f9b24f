#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr const char* kInstallerSwitch = "--corvane-install-winusb";

// What the command line asks for: the installer mode (with the argument after the switch, if any)
// when the switch is the first argument exactly, byte for byte; otherwise the window, whatever else
// the command line holds.
struct StartupMode {
    bool installer = false;
    std::optional<std::string> installer_argument;
};

StartupMode choose_mode(const std::vector<std::string>& arguments);  // arguments after the program path

}  // namespace corvane
