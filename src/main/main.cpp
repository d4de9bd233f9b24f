// Corvane: one window whose page is the user interface, or, started elevated with
// "--corvane-install-winusb", the driver installer.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_state.h"
#include "core/backend.h"
#include "driver/installer_mode.h"
#include "main/app_configuration.h"
#include "main/command_table.h"
#include "main/shell.h"
#include "main/startup.h"
#include "main/webview_host.h"
#include "usb/libusb_backend.h"

namespace {

using namespace corvane;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

int run_interactive() {
    // The shell: page facilities (link opener, native dialogs, fetch), the empty AuthState, the command
    // handler for every command of the table.
    usb::LibusbBackend usb;
    auth::AuthState auth;
    const CommandTable table = build_command_table({usb, auth});
    Backend backend(table);
    Shell shell(backend);

    auto configuration = build_configuration_on_big_stack();
    if (!configuration) fatal(configuration.error());
    configuration->bridge_script = shell.bridge_script(configuration->bridge_script);
    auto host = create_webview_host(std::move(*configuration), shell.callbacks());
    if (!host) fatal("error while running Corvane desktop app");
    shell.attach(host->get());
    (*host)->run();
    // Closing the window ends the process at once: commands still running (a download, a transfer) are
    // not waited for, and the system releases what they held. Nothing is saved.
    shell.attach(nullptr);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    StartupMode mode = choose_mode(std::vector<std::string>(argv + 1, argv + argc));
    if (mode.installer) return driver::run_installer_mode(mode.installer_argument);
    return run_interactive();
}
