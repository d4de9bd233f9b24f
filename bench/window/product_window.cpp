// The program's window for bench/window/window_bench.sh: the same start-up as src/main/main.cpp (the
// shell with the command table and libusb, the configuration built on its own thread, the WebKitGTK
// host, the page compiled into the executable), plus one probe. Once the page has loaded, the body of
// PROBE_FILE runs in it through WebViewHost::run_script_when_loaded and its JSON result is written to
// standard output as one line; the window then stays open until it is closed or the process is
// terminated.
//
//   corvane_bench_window PROBE_FILE [--mark-first-script]
//   corvane_bench_window --list-assets        (path and size of every file of the page, then exit)
//
// --mark-first-script puts one statement in front of the page's entry script (the module index.html
// loads first) that records when it starts running, the same statement the bare window's page begins
// with. Without it the page is served byte for byte as the program serves it.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/app_configuration.h"
#include "main/command_table.h"
#include "main/content_policy.h"
#include "main/page_assets.h"
#include "core/backend.h"
#include "main/shell.h"
#include "main/startup.h"
#include "main/webview_host.h"
#include "usb/libusb_backend.h"

namespace {

using namespace corvane;

constexpr std::string_view kFirstScriptMark =
    "globalThis.__windowBenchFirstScript=performance.timeOrigin+performance.now();\n";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

std::string_view text_of(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The page with the mark in front of its entry script: the first `src="..."` of a <script> in index.html.
struct MarkedPage {
    std::string script;
    std::vector<EmbeddedFile> files;
};

void mark_first_script(std::span<const EmbeddedFile> files, const std::string& page, MarkedPage& marked) {
    marked.files.assign(files.begin(), files.end());
    const EmbeddedFile* index = find_embedded(files, page);
    if (index == nullptr) fatal("the page has no " + page);
    const std::string_view html = text_of(index->bytes);
    const std::size_t tag = html.find("<script");
    const std::size_t src = tag == std::string_view::npos ? tag : html.find("src=\"", tag);
    if (src == std::string_view::npos) fatal("no script in " + page);
    std::string path(html.substr(src + 5, html.find('"', src + 5) - (src + 5)));
    if (path.starts_with("./")) path.erase(0, 2);
    if (path.starts_with("/")) path.erase(0, 1);
    for (EmbeddedFile& file : marked.files) {
        if (file.path != path) continue;
        marked.script = std::string(kFirstScriptMark) + std::string(text_of(file.bytes));
        file.bytes = {reinterpret_cast<const unsigned char*>(marked.script.data()), marked.script.size()};
        return;
    }
    fatal("the page has no " + path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--list-assets") {
        for (const EmbeddedFile& file : page::files())
            std::printf("%.*s %zu\n", static_cast<int>(file.path.size()), file.path.data(), file.bytes.size());
        return 0;
    }
    if (arguments.empty() || arguments.size() > 2 || (arguments.size() == 2 && arguments[1] != "--mark-first-script"))
        fatal("usage: corvane_bench_window PROBE_FILE [--mark-first-script] | --list-assets");
    std::ifstream probe_file(arguments[0]);
    std::ostringstream probe;
    probe << probe_file.rdbuf();
    if (!probe_file || probe.str().empty()) fatal("cannot read " + arguments[0]);
    const bool mark = arguments.size() == 2;

    // The same dispatch as the program's; with no arguments it is always the window.
    if (choose_mode({}).installer) fatal("unexpected installer mode");

    usb::LibusbBackend usb;
    auth::AuthState auth;
    const CommandTable table = build_command_table({usb, auth});
    Backend backend(table);
    Shell shell(backend);

    auto built = build_configuration_on_big_stack();
    if (!built) fatal(built.error());
    HostConfiguration configuration = std::move(*built);
    configuration.bridge_script = shell.bridge_script(configuration.bridge_script);
    MarkedPage marked;
    if (mark) {
        mark_first_script(configuration.assets, configuration.window.page, marked);
        configuration.assets = marked.files;
    }
    auto host = create_webview_host(std::move(configuration), shell.callbacks());
    if (!host) fatal("error while running Corvane desktop app");
    shell.attach(host->get());
    (*host)->run_script_when_loaded(probe.str(), [](Result<Json> result) {
        const std::string line =
            result ? result->dump(-1, ' ', false, Json::error_handler_t::replace) : Json{{"error", result.error()}}.dump();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    (*host)->run();
    shell.attach(nullptr);
    return 0;
}
