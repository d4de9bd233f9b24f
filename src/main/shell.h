#pragma once

// The interactive mode's shell: what the window's page reaches. It routes the page's command calls to
// the command table (each call its own task), answers fetches through the back end for the addresses
// the page may reach, opens _blank links with the system's handler, and is the application handle
// through which "transfer-progress" reaches the page.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "common/events.h"
#include "main/command_surface.h"
#include "main/http_client.h"
#include "main/runtime.h"
#include "main/webview_host.h"

namespace corvane {

namespace usb {
class UsbBackend;
}

class Shell final : public EventSink {
public:
    // `open_external` opens an address with the system's default handler; tests pass a stand-in.
    Shell(const CommandTable& table, usb::UsbBackend& usb, http::TrustSettings trust = {},
          std::function<void(std::string_view)> open_external = {});
    ~Shell() override;

    // The callbacks the web-view host calls.
    HostCallbacks callbacks();
    // From here on, events go to this host's page.
    void attach(WebViewHost* host);

    // The one managed state, created empty.
    auth::AuthState& state() { return auth_; }

    // EventSink: delivered to every listener of the page; never fails.
    void emit(std::string_view event, const Json& payload) noexcept override;

    // The page's fetch through the back end: {"url", "method", "headers", "body"} →
    // {"status", "statusText", "headers", "body"}. Refused before any connection for addresses the page
    // may not reach, methods outside the standard ones and header lines that could smuggle others.
    Result<Json> fetch(const Json& request);

private:
    void call(std::string_view message, HostCallbacks::Reply reply);

    const CommandTable& table_;
    usb::UsbBackend& usb_;
    http::TrustSettings trust_;
    std::function<void(std::string_view)> open_external_;
    auth::AuthState auth_;
    Timings timings_;
    std::mutex host_mutex_;
    WebViewHost* host_ = nullptr;
    Runtime runtime_;  // last: its tasks use everything above, so it stops first
};

// Opens an address with the desktop's default handler (no shell involved).
void open_with_system(std::string_view uri);

}  // namespace corvane
