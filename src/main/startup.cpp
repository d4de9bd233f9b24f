#include "main/startup.h"

namespace corvane {

StartupMode choose_mode(const std::vector<std::string>& arguments) {
    StartupMode mode;
    if (arguments.empty() || arguments[0] != kInstallerSwitch) return mode;
    mode.installer = true;
    if (arguments.size() > 1) mode.installer_argument = arguments[1];
    return mode;
}

}  // namespace corvane
