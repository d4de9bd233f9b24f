#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "main/program_options.h"

namespace corvane {

inline constexpr const char* kInstallerSwitch = "--corvane-install-winusb";
inline constexpr const char* kDemoSwitch = "--demo";
inline constexpr const char* kAutomationSwitch = "--automation";
inline constexpr const char* kCalculatorsSwitch = "--calculators";

// What the command line asks for: the installer mode (with the arguments after the switch, which it
// refuses) when the switch is the first argument exactly, byte for byte; otherwise the window, in demo mode
// when an argument is "--demo" or "--demo=CONFIGURATION" (the last one counts), else in real mode.
// "--automation" asks for a window that a WebDriver session may drive; the program accepts it only
// together with the demo. "--help" and "--version" answer and end the program, and so does an option
// it does not know (the switch in a later position is not one of those: the window ignores it, as it
// ignores arguments that are not options).
struct StartupMode {
    bool installer = false;
    std::vector<std::string> installer_arguments;
    bool demo = false;
    std::string demo_configuration;  // after "--demo=": JSON, or "@" and a file name; empty: the defaults
    bool automation = false;
    std::optional<std::size_t> calculators;  // "--calculators=N" with --demo: a class set of N simulated calculators
    // The first "--help", "--version" or unknown option; nothing after it is read.
    std::optional<std::string> print;  // what --help or --version prints on standard output (exit 0)
    std::optional<std::string> unknown_option;  // refused with kUsageExitCode
};

StartupMode choose_mode(const std::vector<std::string>& arguments);  // arguments after the program path

// The window program's options, for --help and its manual page.
extern const ProgramHelp kCorvaneHelp;

// Set at start, these make the web view serve its remote inspector (or a debugger) on a port or a pipe,
// to whoever connects, and the inspector runs any script in our page: WebKit's, and WebView2's browser
// arguments (--remote-debugging-port among them) and script-debugger pipe. A WebDriver reaches a window
// through them, so a demo window that a WebDriver session may drive keeps them; every other run removes
// them first.
#if defined(_WIN32)
inline constexpr std::array<const char*, 2> kInspectorServerVariables{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                                                      "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"};
#else
inline constexpr std::array<const char*, 2> kInspectorServerVariables{"WEBKIT_INSPECTOR_SERVER",
                                                                      "WEBKIT_INSPECTOR_HTTP_SERVER"};
#endif
bool may_serve_inspector(const StartupMode& mode);

// "--automation" without "--demo" stops the program with this text: the real window never lets
// anything but its user drive it.
inline constexpr const char* kAutomationRefused = "--automation is only accepted together with --demo.";
inline constexpr const char* kCalculatorsRefused =
    "--calculators=N is only accepted together with --demo, with N from 1 to 32.";

}  // namespace corvane
