#pragma once

// The one table of every command the page (and the headless runner) can call, assembled from each
// subsystem's registration.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "driver/environment.h"
#include "core/command_surface.h"
#include "net/http_client.h"
#include "usb/usb_device.h"

namespace corvane {

// The state and the outside world the commands share. The caller owns them, and they outlive the table.
struct CommandDependencies {
    CommandDependencies(usb::UsbBackend& bus, auth::AuthState& state, http::TrustSettings trusted = {})
        : usb(bus), auth(state), trust(std::move(trusted)) {}

    usb::UsbBackend& usb;       // the USB bus (libusb, or a simulated one)
    auth::AuthState& auth;      // the one managed state: who is signed in
    http::TrustSettings trust;  // whom HTTPS clients trust besides the built-in roots
    auth::JwksCache* jwks = nullptr;  // the key-set cache; nothing: the process-wide one
    std::function<std::int64_t()> unix_now;  // "now" for token times; nothing: the system clock
    std::chrono::milliseconds download_time_limit{60000};  // an app's whole download, body included
    std::chrono::milliseconds retry_delay{1500};           // before a failed file is tried again
    // Our API server's base URL and the authentication instance's publishable key; empty: the process's
    // settings (CORVANE_API_URL, CLERK_PUBLISHABLE_KEY, else the built-in ones). The demo names its
    // stand-in's here rather than change an environment that the programs we start would inherit.
    std::string api_base_url;
    std::string publishable_key;
    // How driver management reaches the system; nothing: the system's own (on `usb`).
    std::shared_ptr<driver::DriverEnvironment> driver;
    // How the commands wait; tests record instead of waiting.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

CommandTable build_command_table(const CommandDependencies& dependencies);

}  // namespace corvane
