// Corvane: one window whose page is the user interface, or, started elevated with
// "--corvane-install-winusb", the driver installer.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/installer_mode.h"
#include "main/command_table.h"
#include "main/content_policy.h"
#include "main/page_assets.h"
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

// The application's configuration: identity, window, content policy, the page and the bridge.
HostConfiguration build_configuration() {
    HostConfiguration configuration;
    configuration.content_policy = content_security_policy();
    configuration.assets = page::files();
    auto bridge = page::bridge_script();
    configuration.bridge_script.assign(reinterpret_cast<const char*>(bridge.data()), bridge.size());
    configuration.icon_png = page::icon_png();
    return configuration;
}

// The configuration is large; it is built on a thread of its own with an 8 MiB stack.
HostConfiguration build_configuration_on_big_stack() {
    struct Job {
        std::optional<HostConfiguration> configuration;
        std::string error;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                j->configuration = build_configuration();
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.configuration) fatal("failed to build the application configuration: " + job.error);
    return std::move(*job.configuration);
}

int run_interactive() {
    // The shell: page facilities (link opener, native dialogs, fetch), the empty AuthState, the command
    // handler for every command of the table.
    const CommandTable table = build_command_table();
    usb::LibusbBackend usb;
    Shell shell(table, usb);

    HostConfiguration configuration = build_configuration_on_big_stack();
    auto host = create_gtk_webview_host(std::move(configuration), shell.callbacks());
    if (!host) fatal("error while running Corvane desktop app");
    shell.attach(host->get());
    (*host)->run();
    shell.attach(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StartupMode mode = choose_mode(std::vector<std::string>(argv + 1, argv + argc));
    if (mode.installer) return driver::run_installer_mode(mode.installer_argument);
    return run_interactive();
}
