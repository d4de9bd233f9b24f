/*
 * Decides from the command-line arguments what the program does at start. choose_mode reads them
 * left to right into a StartupMode. The installer switch, as first argument, takes over and keeps
 * the rest for the installer. Help or version text and an unknown option stop the scan. The demo,
 * automation and calculators switches set fields.
 */
#include "main/startup.h"

#include <array>

namespace corvane {
namespace {

constexpr std::array<OptionHelp, 3> kCorvaneOptions{{
    {"--demo[=JSON|=@FILE]",
     "demo mode: a simulated calculator, a stand-in for our API server and a local sign-in, all on this "
     "machine; JSON (or the file FILE) configures the simulated calculator"},
    {"--automation", "with --demo: let a WebDriver session (WebKitWebDriver) drive the window"},
    {"--calculators=N", "with --demo: N simulated calculators at once (a class set), 1 to 32"},
}};

}  // namespace

const ProgramHelp kCorvaneHelp{
    "corvane",
    "[OPTION]...",
    "Corvane - TI-84 CAS Desktop Companion. Opens Corvane's window: sign in, connect a TI-84 Plus CE\n"
    "over USB and install apps on it.",
    kCorvaneOptions,
};

// The inspector needs both demo and automation, and never in installer mode.
bool may_serve_inspector(const StartupMode& mode) { return mode.demo && mode.automation && !mode.installer; }

StartupMode choose_mode(const std::vector<std::string>& arguments) {
    StartupMode mode;
    if (!arguments.empty() && arguments[0] == kInstallerSwitch) {
        mode.installer = true;
        mode.installer_arguments.assign(arguments.begin() + 1, arguments.end());
        return mode;
    }
    const std::string with_value = std::string(kDemoSwitch) + "=";
    for (const std::string& argument : arguments) {
        // A bare --demo clears any configuration an earlier one gave, so the last demo switch
        // wins.
        if (argument == kDemoSwitch) {
            mode.demo = true;
            mode.demo_configuration.clear();
        } else if (argument.starts_with(with_value)) {
            mode.demo = true;
            mode.demo_configuration = argument.substr(with_value.size());
        } else if (argument == kAutomationSwitch) {
            mode.automation = true;
        } else if (argument.starts_with(std::string(kCalculatorsSwitch) + "=")) {
            // A count the demo cannot hold is refused with the demo's own sentence (0 stands for that).
            const std::string count = argument.substr(std::string_view(kCalculatorsSwitch).size() + 1);
            const bool digits = !count.empty() && count.size() <= 2 &&
                                count.find_first_not_of("0123456789") == std::string::npos;
            // At most two digits keep stoul in range: "07" gives 7, while "100", "x" or an empty
            // count give 0.
            mode.calculators = digits ? std::stoul(count) : 0;
        } else if (auto text = standard_option_text(kCorvaneHelp, argument)) {
            mode.print = std::move(*text);
            return mode;
        } else if (argument.size() > 1 && argument.starts_with('-') && argument != kInstallerSwitch) {
            mode.unknown_option = argument;
            return mode;
        }
    }
    return mode;
}

}  // namespace corvane
