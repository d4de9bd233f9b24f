#include "main/startup.h"

namespace corvane {

bool may_serve_inspector(const StartupMode& mode) { return mode.demo && mode.automation && !mode.installer; }

StartupMode choose_mode(const std::vector<std::string>& arguments) {
    StartupMode mode;
    if (arguments.empty() || arguments[0] != kInstallerSwitch) {
        const std::string with_value = std::string(kDemoSwitch) + "=";
        for (const std::string& argument : arguments) {
            if (argument == kDemoSwitch) {
                mode.demo = true;
                mode.demo_configuration.clear();
            } else if (argument.starts_with(with_value)) {
                mode.demo = true;
                mode.demo_configuration = argument.substr(with_value.size());
            } else if (argument == kAutomationSwitch) {
                mode.automation = true;
            }
        }
        return mode;
    }
    mode.installer = true;
    mode.installer_arguments.assign(arguments.begin() + 1, arguments.end());
    return mode;
}

}  // namespace corvane
