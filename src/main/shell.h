#pragma once

// The interactive mode's shell: what the window's page reaches. It checks that each message comes from
// our bridge, routes the page's command calls to the back end (each call its own task), answers fetches
// through the back end for the addresses the page may reach, opens _blank links with the system's
// handler, and sends the back end's events to the page.

#include <functional>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "main/bridge_protocol.h"
#include "main/webview_host.h"
#include "net/http_client.h"

namespace corvane {

class Shell {
public:
    // `open_external` opens an address with the system's default handler; tests pass a stand-in.
    // `may_fetch` says which addresses the page's fetch may reach; nothing: page_may_fetch (our hosts).
    explicit Shell(Backend& backend, http::TrustSettings trust = {},
                   std::function<void(std::string_view)> open_external = {},
                   std::function<bool(std::string_view url)> may_fetch = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The bridge script, with this shell's key in it, for the host to inject.
    std::string bridge_script(std::string_view bridge_template) const { return bridge_.script(bridge_template); }
    // The callbacks the web-view host calls.
    HostCallbacks callbacks();
    // From here on, events go to this host's page (nullptr: nowhere).
    void attach(WebViewHost* host);

    // The page's fetch through the back end: {"url", "method", "headers", "body"} →
    // {"status", "statusText", "headers", "body"}. Refused before any connection for addresses the page
    // may not reach, methods outside the standard ones and header lines that could smuggle others.
    // The answer's body may be at most kPageFetchBodyLimit bytes.
    Result<Json> fetch(const Json& request);

private:
    Backend& backend_;
    BridgeProtocol bridge_;
    http::TrustSettings trust_;
    std::function<void(std::string_view)> open_external_;
    std::function<bool(std::string_view)> may_fetch_;
};

// The sign-in service answers the page with JSON documents of some kilobytes.
inline constexpr std::size_t kPageFetchBodyLimit = std::size_t{4} << 20;

}  // namespace corvane
