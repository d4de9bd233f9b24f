#pragma once

// One native window whose web view shows the embedded page. The host serves the page from files
// compiled into the program, under the application's own origin, with the content policy on every
// response; injects the bridge script; routes the page's messages to the shell; delivers events from
// any thread; hands _blank links to the system; and shows the page's alert and confirm natively.
//
// The interface is the platform's seam: WebKitGTK on Linux (gtk_webview_host.cpp); a WebView2 host
// for Windows sits beside it with the same contract.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "main/embedded_file.h"

namespace corvane {

struct AppIdentity {
    std::string product_name = "Corvane";
    std::string version;  // config/app.json's
    std::string identifier = "com.corvane.app";
    std::string description = "Corvane - TI-84 CAS Desktop Companion";
};

struct WindowSettings {
    std::string label = "main";
    std::string title = "Corvane";
    std::string page = "index.html";
    int width = 900;
    int height = 600;
    int min_width = 760;
    int min_height = 520;
    bool resizable = true;
    bool decorations = true;
    bool centered = true;
    bool visible = true;
    bool focused = true;
};

// Everything the window is built from.
struct HostConfiguration {
    AppIdentity identity;
    WindowSettings window;
    std::string content_policy;
    // Origins besides ours whose documents may show in a sub-frame (content_policy.h's frame_may_load);
    // the top frame only ever shows our page.
    std::vector<std::string> frame_origins;
    std::span<const EmbeddedFile> assets;  // the page, served as {scheme}://app/{path}
    std::string bridge_script;              // injected before the page's own scripts, key already in
    std::span<const unsigned char> icon_png;
    bool open_links = true;                 // _blank links go to the system's handler
    // A WebDriver session (WebKitWebDriver, through WebKit's automation) may take over this window's
    // view. Only the demo mode sets it, and only when asked on the command line.
    bool automation = false;
    // The web view keeps nothing (local storage, cookies, caches) and reads nothing kept by another run:
    // the demo, so that trying it leaves the normal window as it was.
    bool ephemeral = false;
};

// Where the page's requests and the host's own needs go. Replies may be given from any thread, once.
// Messages are passed on exactly as the page posted them (see bridge_protocol.h).
struct HostCallbacks {
    using Reply = std::function<void(Result<Json>)>;
    // A command call ({"key": ..., "cmd": ..., "args": ...}).
    std::function<void(std::string_view message, Reply reply)> on_command;
    // A fetch through the back end ({"key": ..., "url", "method", "headers", "body"}).
    std::function<void(std::string_view message, Reply reply)> on_fetch;
    // Opens an address with the system's default handler (a browser, a mail program); already checked.
    std::function<void(std::string_view uri)> open_external;
    // Told of a download the page started, which the host has cancelled (the page saves nothing to disk).
    std::function<void(std::string_view uri)> download_refused;
};

// What the platform's save dialog asks: where to save one file (offered under `suggested_name`, which is
// already safe as a file name), or which folder several files go into.
struct SaveLocationRequest {
    enum class Kind { File, Folder };
    Kind kind = Kind::File;
    std::string title;           // the dialog's title
    std::string suggested_name;  // File only
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Delivers an event to every listener of the page. Any thread; never fails.
    virtual void emit(std::string_view event, const Json& payload) noexcept = 0;
    // Shows the window and runs the event loop until the window is closed (or quit() is called).
    virtual void run() = 0;
    virtual void quit() = 0;

    // Shows the platform's own save dialog (a save dialog or a folder chooser) over the window. Any thread;
    // returns at once. `done` is called once, on the loop's thread, with the chosen path, or with nothing
    // when the user cancelled, chose a place that is not on this computer, or the window is gone.
    virtual void choose_save_location(SaveLocationRequest request,
                                      std::function<void(std::optional<std::string>)> done) = 0;

    // For tests, on the loop's thread: runs `body` as an async JavaScript function in the page once it
    // has loaded, and passes its JSON result (or the exception's text) to `done`.
    virtual void run_script_when_loaded(std::string body, std::function<void(Result<Json>)> done) = 0;
    // For tests: a PNG snapshot of the page, written to `path`, then `done`.
    virtual void snapshot(std::string path, std::function<void(bool)> done) = 0;
};

// The platform's host: on Linux GTK 3 and WebKitGTK 4.1 (gtk_webview_host.cpp). Fails when no display
// can be opened.
Result<std::unique_ptr<WebViewHost>> create_webview_host(HostConfiguration configuration, HostCallbacks callbacks);

}  // namespace corvane
