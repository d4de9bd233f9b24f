// Corvane: one window whose page is the user interface, or, started elevated with
// "--corvane-install-winusb", the driver installer. With "--demo" the window shows the demo flavour of
// the page and the program's outside world is the demo's (src/demo): a simulated calculator, a driver
// setup without elevation, our API server's stand-in on loopback.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.h"
#include "core/backend.h"
#include "demo/demo_world.h"
#include "driver/installer_mode.h"
#include "main/app_configuration.h"
#include "main/command_table.h"
#include "main/content_policy.h"
#include "main/page_assets.h"
#include "main/process_setup.h"
#include "main/save_files.h"
#include "main/shell.h"
#include "main/startup.h"
#include "main/webview_host.h"
#include "usb/libusb_backend.h"

namespace {

using namespace corvane;

[[noreturn]] void fatal(const std::string& message) {
    report_fatal(message);
    std::exit(1);
}

// The demo's world: the simulated calculator and our API server's stand-in on loopback.
std::unique_ptr<demo::DemoWorld> start_demo(const StartupMode& mode) {
    auto settings = demo::demo_settings(mode.demo_configuration);
    if (!settings) fatal(settings.error());
    settings->calculators = mode.calculators.value_or(1);
    if (page_demo::files().empty()) fatal("The demo page is not built into this program.");
    std::unique_ptr<demo::DemoWorld> world;
    try {
        world = std::make_unique<demo::DemoWorld>(std::move(*settings));
    } catch (const std::exception& e) {
        fatal(std::string("The demo could not start: ") + e.what());
    }
    return world;
}

int run_interactive(const StartupMode& mode) {
    if (mode.automation && !mode.demo) fatal(kAutomationRefused);
    if (mode.calculators && (!mode.demo || *mode.calculators == 0 || *mode.calculators > 32)) fatal(kCalculatorsRefused);
    // In demo mode the bus, the driver setup and the trusted authority are the demo's; the normal window
    // trusts only the built-in roots.
    std::unique_ptr<demo::DemoWorld> world = mode.demo ? start_demo(mode) : nullptr;
    usb::LibusbBackend real_usb;
    usb::UsbBackend& usb = world ? world->usb() : static_cast<usb::UsbBackend&>(real_usb);

    // The shell: page facilities (link opener, native dialogs, fetch), the empty AuthState, the command
    // handler for every command of the table.
    auth::AuthState auth;
    const http::TrustSettings trust = world ? world->trust() : http::TrustSettings{};
    CommandDependencies dependencies(usb, auth, trust);
    std::function<bool(std::string_view)> may_fetch;  // nothing: our hosts
    if (world) {
        // The demo's own servers, named to the commands (no environment of ours changes: the programs the
        // link opener starts inherit it), and the only place its page may fetch from.
        dependencies.driver = world->driver_environment();
        dependencies.api_base_url = world->server().base_url();
        dependencies.publishable_key = world->server().publishable_key();
        may_fetch = [origin = url_origin(world->server().base_url())](std::string_view url) {
            return page_may_fetch_from(url, origin);
        };
    }
    CommandTable table = build_command_table(dependencies);
    if (world) demo::register_demo_commands(table, *world);
    // Saving to the computer asks the user in the window's own dialog (the demo's too).
    HostSaveDialog save_dialog;
    register_window_commands(table, save_dialog);
    Backend backend(table);
    Shell shell(backend, trust, {}, std::move(may_fetch));

    auto configuration = build_configuration_on_big_stack(world ? PageFlavour::Demo : PageFlavour::Normal);
    if (!configuration) fatal(configuration.error());
    configuration->automation = mode.automation && world != nullptr;
    configuration->bridge_script = shell.bridge_script(configuration->bridge_script);
    auto host = create_webview_host(std::move(*configuration), shell.callbacks());
    if (!host) fatal("error while running Corvane desktop app\n" + host.error());
    shell.attach(host->get());
    save_dialog.attach(host->get());
    (*host)->run();
    // Closing the window ends the process at once: commands still running (a download, a transfer) are
    // not waited for, and the system releases what they held. Nothing is saved.
    save_dialog.attach(nullptr);
    shell.attach(nullptr);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    StartupMode mode = choose_mode(program_arguments(argc, argv));
    if (mode.installer) return driver::run_installer_mode(mode.installer_arguments);
    if (mode.print) {
        std::fputs(mode.print->c_str(), stdout);
        return 0;
    }
    if (mode.unknown_option) {
        std::fputs(unknown_option_text(kCorvaneHelp.program, *mode.unknown_option).c_str(), stderr);
        return kUsageExitCode;
    }
    // Before the web view (or any thread) starts: a remote inspector would let anyone who reaches its port
    // run scripts in our page.
    if (!may_serve_inspector(mode))
        for (const char* variable : kInspectorServerVariables) remove_environment_variable(variable);
    return run_interactive(mode);
}
