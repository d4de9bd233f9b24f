// The real window under Xvfb: the web-view host with a test page compiled in, the bridge script and the
// shell with the command table, driven from inside the page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "main/app_configuration.h"
#include "main/command_table.h"
#include "main/content_policy.h"
#include "main/gtk_context_menu.h"
#include "main/page_assets.h"
#include "main/save_files.h"
#include "core/runtime.h"
#include "main/shell.h"
#include "main/webview_host.h"
#include "sim/simulated_calculator.h"
#include "support/tls_test_support.h"

namespace corvane::window_test {
std::span<const EmbeddedFile> files();
}

namespace corvane {
namespace {

// The product's command table and three commands of the test's own.
CommandTable test_table(usb::UsbBackend& bus, auth::AuthState& auth) {
    CommandTable table = build_command_table({bus, auth});
    table.add<std::string>("test_echo", {"text"}, [](CommandContext&, std::string text) -> CommandResult {
        return Json{{"echo", text}};
    });
    table.add("test_fail", [](CommandContext&) -> CommandResult {
        return fail("The calculator rejected the transfer request (DUSB error 0x000E).");
    });
    table.add("test_emit", [](CommandContext& context) -> CommandResult {
        // From a blocking worker, as the calculator link emits.
        auto done = context.runtime.run_blocking<bool>("USB task failed", [&]() -> Result<bool> {
            report_progress(&context.events, "preparing", 0.0, "Preparing file transfer...");
            report_progress(&context.events, "complete", 1.0, "Transfer complete!");
            return true;
        });
        if (!done) return fail(done.error());
        return Json(nullptr);
    });
    return table;
}

struct Window : ::testing::Test {
    sim::SimulatedBus bus;
    bool calculator_on_bus = false;
    auth::AuthState auth;
    HostSaveDialog save_dialog;
    CommandTable table = test_table(bus, auth);
    std::unique_ptr<Backend> backend;
    std::vector<std::string> opened;
    std::vector<std::string> refused_downloads;
    bool waiting_for_download = false;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<WebViewHost> host;

    // `adjust` changes the configuration before the window is made (another content policy, say).
    void start(std::span<const EmbeddedFile> assets, std::function<void(HostConfiguration&)> adjust = {}) {
        if (!calculator_on_bus) bus.add(std::make_shared<sim::SimulatedCalculator>());
        calculator_on_bus = true;
        backend = std::make_unique<Backend>(table);
        shell = std::make_unique<Shell>(*backend, http::TrustSettings{},
                                        [this](std::string_view uri) { opened.emplace_back(uri); });
        HostConfiguration configuration;
        configuration.content_policy = content_security_policy();
        configuration.assets = assets;
        auto bridge = page::bridge_script();
        configuration.bridge_script =
            shell->bridge_script(std::string_view(reinterpret_cast<const char*>(bridge.data()), bridge.size()));
        configuration.icon_png = page::icon_png();
        if (adjust) adjust(configuration);
        HostCallbacks callbacks = shell->callbacks();
        callbacks.download_refused = [this](std::string_view uri) {
            refused_downloads.emplace_back(uri);
            if (waiting_for_download) host->quit();
        };
        auto created = create_webview_host(std::move(configuration), std::move(callbacks));
        ASSERT_TRUE(created) << created.error();
        host = std::move(*created);
        shell->attach(host.get());
        save_dialog.attach(host.get());
    }
    void TearDown() override { stop(); }
    void stop() {
        save_dialog.attach(nullptr);
        if (shell) shell->attach(nullptr);
        host.reset();
        shell.reset();
        backend.reset();
    }

    // Runs `body` in the page after it loads, with the main loop running until it answers.
    Json page(const std::string& body) {
        Json answer;
        bool finished = false;
        host->run_script_when_loaded(body, [&](Result<Json> result) {
            answer = result ? *result : Json{{"script_error", result.error()}};
            finished = true;
            host->quit();
        });
        run_loop(60);
        EXPECT_TRUE(finished) << "the page did not answer within a minute";
        return answer;
    }

    // Runs the main loop until something quits it, or for at most `seconds`.
    void run_loop(guint seconds) {
        guard_ = g_timeout_add_seconds(seconds, [](gpointer self) {
            static_cast<Window*>(self)->guard_ = 0;
            static_cast<Window*>(self)->host->quit();
            return G_SOURCE_REMOVE;
        }, this);
        host->run();
        if (guard_ != 0) g_source_remove(guard_);
        guard_ = 0;
    }

    guint guard_ = 0;
};

TEST_F(Window, TheBridgeCarriesCommandsErrorsAndEvents) {
    start(window_test::files());
    Json r = page("return await window.bridgeChecks();");
    ASSERT_FALSE(r.contains("script_error")) << r.dump();
    EXPECT_EQ(r["bridge"], "object");
    EXPECT_EQ(r["inlineRan"], false);  // the content policy refused the inline script
    EXPECT_EQ(r["detect"]["ok"].dump(),
              R"({"connected":true,"model":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"})");
    EXPECT_EQ(r["echo"]["ok"].dump(), R"({"echo":"hello"})");
    // A handler's error arrives as the plain string it wrote, not wrapped in an object.
    EXPECT_EQ(r["failure"]["type"], "string");
    EXPECT_EQ(r["failure"]["error"], "The calculator rejected the transfer request (DUSB error 0x000E).");
    EXPECT_EQ(r["unknown"]["error"], "Unknown command \"no_such_command\"");
    EXPECT_EQ(r["missing"]["error"], "Command test_echo: missing argument \"text\"");
    EXPECT_EQ(r["mistyped"]["error"], "Command test_echo: argument \"text\" must be a string");
    EXPECT_EQ(r["fetchRefused"]["error"], "Fetching https://elsewhere.example.test/x is not allowed");

    const nlohmann::json expected = nlohmann::json::parse(
        R"([{"stage":"preparing","progress":0.0,"message":"Preparing file transfer..."},)"
        R"({"stage":"complete","progress":1.0,"message":"Transfer complete!"}])");
    EXPECT_EQ(r["emitAnswer"]["ok"], nullptr);
    EXPECT_EQ(nlohmann::json::parse(r["first"].dump()), expected);
    EXPECT_EQ(nlohmann::json::parse(r["second"].dump()), expected);
    EXPECT_EQ(r["keyOrder"].dump(), R"(["stage","progress","message"])");
    EXPECT_EQ(r["firstAfterUnlisten"], 2);
    EXPECT_EQ(r["secondAfterMore"], 4);
}

TEST_F(Window, TheBridgeKeyNeverReachesWhatThePageCanReplace) {
    start(window_test::files());
    // The key is what stands in the bridge script where its placeholder was.
    auto bridge = page::bridge_script();
    const std::string_view source(reinterpret_cast<const char*>(bridge.data()), bridge.size());
    const std::size_t at = source.find(kBridgeKeyPlaceholder);
    ASSERT_NE(at, std::string_view::npos);
    const std::string key = shell->bridge_script(source).substr(at, 64);
    ASSERT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;

    Json r = page("return await window.hostileChecks();");
    ASSERT_FALSE(r.contains("script_error")) << r.dump();
    EXPECT_EQ(r.dump().find(key), std::string::npos) << r.dump();
    EXPECT_FALSE(r["seen"].empty());  // the hooks were in place and saw the page's own values
    EXPECT_EQ(r["echo"]["ok"].dump(), R"({"echo":"hello"})");
    EXPECT_EQ(r["fetchRefused"]["error"], "Fetching https://elsewhere.example.test/x is not allowed");
}

TEST_F(Window, LinksGoToTheSystemOnlyForWebMailAndPhoneAddresses) {
    start(window_test::files());
    Json r = page("return await window.linkChecks();");
    ASSERT_FALSE(r.contains("script_error")) << r.dump();
    EXPECT_EQ(r["after"], r["before"]);  // the page did not navigate away
    // A mail link goes without the fields that would attach a file.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/docs", "mailto:help@example.test",
                                                "mailto:help@example.test?subject=Hi", "https://example.test/nested"}));
}

TEST_F(Window, ADownloadThePageStartsIsCancelled) {
    start(window_test::files());
    Json r = page(
        "const link = document.createElement('a');"
        "link.href = 'corvane://app/checks.js'; link.download = 'saved-by-the-page.js';"
        "document.body.appendChild(link); link.click(); return link.href;");
    ASSERT_TRUE(r.is_string()) << r.dump();
    if (refused_downloads.empty()) {
        waiting_for_download = true;
        run_loop(30);  // until the download has ended, cancelled
    }
    ASSERT_EQ(refused_downloads, (std::vector<std::string>{r.get<std::string>()}));
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / "Downloads" / "saved-by-the-page.js"));
}

// The sign-in's bot check is a sub-frame from an origin of its own: sub-frames may load from the
// configured frame origins (here a loopback server standing in for it), and nothing else; the top
// frame goes nowhere, whatever the page asks.
TEST_F(Window, ASubFrameFromAFrameOriginLoadsAndTheTopFrameStaysOnOurPage) {
    testing::PlainHttpTestServer allowed;
    testing::PlainHttpTestServer other;
    const std::string frame_page =
        "<!doctype html><p>frame</p><script>parent.postMessage('loaded, bridge: ' + typeof window.__CORVANE__, "
        "'*')</script>";
    allowed.answer("/frame.html", 200, frame_page, "text/html");
    other.answer("/frame.html", 200, frame_page, "text/html");
    const std::string allowed_origin = url_origin(allowed.url("/"));
    const std::string other_origin = url_origin(other.url("/"));
    start(window_test::files(), [&](HostConfiguration& configuration) {
        // The page's own policy would let both load: only the host's frame origins keep the other out.
        configuration.content_policy = "default-src 'self'; script-src 'self'; frame-src 'self' " + allowed_origin +
                                       " " + other_origin;
        configuration.frame_origins = {allowed_origin};
    });
    Json r = page("return await window.frameChecks(" + Json(allowed.url("/frame.html")).dump() + ", " +
                  Json(other.url("/frame.html")).dump() + ");");
    ASSERT_FALSE(r.contains("script_error")) << r.dump();
    EXPECT_EQ(r["allowed"], "loaded, bridge: undefined");  // loaded, and without the bridge
    EXPECT_EQ(r["other"], "not loaded");
    EXPECT_EQ(other.requests("/frame.html"), 0u);  // refused before any request
    EXPECT_EQ(r["plainFrame"], "complete");
    EXPECT_EQ(r["inlineFrame"], "shown");
    EXPECT_EQ(r["after"], r["before"]);            // neither the frame origin nor an empty page took the top frame
}

// The demo's web view keeps nothing and reads nothing the normal window keeps, though both use the same
// data folder (HOME): a normal window's local storage reaches the next normal window, never a demo window,
// and what a demo window stores reaches no one.
TEST_F(Window, TheDemoWindowKeepsNothingAndSeesNothingOfTheNormalWindows) {
    const bool demo_is_ephemeral = build_configuration(PageFlavour::Demo).ephemeral;
    auto demo = [&](HostConfiguration& configuration) { configuration.ephemeral = demo_is_ephemeral; };
    auto flag_in = [&](bool in_demo, const std::string& set_to) {
        stop();
        if (in_demo) start(window_test::files(), demo);
        else start(window_test::files());
        return page("const before = localStorage.getItem('corvane_onboarded');" +
                    std::string(set_to.empty() ? "localStorage.removeItem('corvane_onboarded');"
                                               : "localStorage.setItem('corvane_onboarded', '" + set_to + "');") +
                    "return before;");
    };
    flag_in(false, "");  // no flag from an earlier run
    EXPECT_EQ(flag_in(true, "demo"), nullptr);
    EXPECT_EQ(flag_in(false, "normal"), nullptr);  // the demo's flag did not stay
    EXPECT_EQ(flag_in(true, "demo"), nullptr);     // the normal window's flag is not the demo's to read
    EXPECT_EQ(flag_in(false, ""), "normal");       // and normal windows do keep it for each other
}

TEST(ContextMenu, OnlyTextActionsAndTheSeparatorsBetweenThemStay) {
    constexpr int kSeparator = -1;
    struct Case {
        std::vector<int> items;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
        {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW},
         {}},
        {{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
    };
    for (const Case& c : cases) {
        WebKitContextMenu* menu = webkit_context_menu_new();
        for (int item : c.items)
            webkit_context_menu_append(menu, item == kSeparator ? webkit_context_menu_item_new_separator()
                                                                : webkit_context_menu_item_new_from_stock_action(
                                                                      static_cast<WebKitContextMenuAction>(item)));
        const bool shown = keep_only_text_actions(menu);
        std::vector<int> kept;
        for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(i->data);
            kept.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                       : webkit_context_menu_item_get_stock_action(item));
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(shown, !c.kept.empty());
        g_object_unref(menu);
    }
}

TEST_F(Window, ConfirmIsAskedNativelyAndAnswered) {
    start(window_test::files());
    // Answer the dialog when it shows: find it among the toplevel windows and press "Yes".
    g_timeout_add(50, [](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_YES);
                answered = true;
                break;
            }
        }
        g_list_free(windows);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, nullptr);
    Json r = page("return window.confirmCheck();");
    EXPECT_EQ(r, true) << r.dump();
}

// Answers the file choosers as they show, one plan each: a place to pick (empty: press Cancel), and
// what the chooser showed.
struct ChooserPlan {
    std::string pick;
    std::string title;
    std::string name;
};
struct ChooserScript {
    std::vector<ChooserPlan> plans;
    std::size_t next = 0;
    int ticks = 0;
};

gboolean answer_chooser(gpointer data) {
    auto* script = static_cast<ChooserScript*>(data);
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (found == nullptr || script->next >= script->plans.size()) return G_SOURCE_CONTINUE;
    ChooserPlan& plan = script->plans[script->next];
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
    // First look and go to the place; answer a few ticks later, once the chooser has moved there.
    if (script->ticks++ == 0) {
        plan.title = gtk_window_get_title(GTK_WINDOW(found));
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            char* name = gtk_file_chooser_get_current_name(chooser);
            plan.name = name ? name : "";
            g_free(name);
        }
        if (!plan.pick.empty()) gtk_file_chooser_set_current_folder(chooser, plan.pick.c_str());
        return G_SOURCE_CONTINUE;
    }
    if (script->ticks < 6) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(found), plan.pick.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    script->next++;
    script->ticks = 0;
    return G_SOURCE_CONTINUE;
}

TEST_F(Window, SaveFilesAsksInTheNativeChooserAndWritesWhereTheUserPicked) {
    register_window_commands(table, save_dialog);
    start(window_test::files());
    const std::filesystem::path folder = std::filesystem::path(CORVANE_ARTIFACT_DIR) / "saved-files";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ChooserScript script;
    for (std::string pick : {folder.string(), std::string(), folder.string()}) script.plans.push_back({pick, "", ""});
    guint answering = g_timeout_add(50, answer_chooser, &script);
    Json r = page(R"(
        const save = (files) => window.__CORVANE__.invoke('save_files', { files })
          .then((ok) => ({ ok }), (error) => ({ error }));
        return {
          one: await save([{ file_name: '../Str1.8xs', data_base64: 'QUJD' }]),
          cancelled: await save([{ file_name: 'B.8xs', data_base64: 'Qg==' }]),
          several: await save([{ file_name: 'A.8xs', data_base64: 'QQ==' }, { file_name: 'A.8xs', data_base64: 'Qg==' }]),
        };)");
    g_source_remove(answering);
    EXPECT_EQ(nlohmann::json::parse(r.dump()),
              nlohmann::json::parse(R"({"one":{"ok":{"saved":1}},"cancelled":{"ok":null},"several":{"ok":{"saved":2}}})"));
    ASSERT_EQ(script.next, 3u);
    EXPECT_EQ(script.plans[0].title, "Save _Str1.8xs");
    EXPECT_EQ(script.plans[0].name, "_Str1.8xs");
    EXPECT_EQ(script.plans[2].title, "Choose a Folder for 2 Files");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"_Str1.8xs", "A.8xs", "A (2).8xs"}));
}

TEST_F(Window, TheProductPageShowsAndIsPhotographed) {
    start(page::files());
    // The page renders after it loads (without a network, its sign-in SDK never loads: the splash).
    Json r = page(
        "for (let i = 0; i < 200 && !document.body.innerText.includes('Corvane'); i++)"
        "  await new Promise((resolve) => setTimeout(resolve, 25));"
        "return {title: document.title, text: document.body.innerText};");
    EXPECT_EQ(r["title"], "Corvane");
    EXPECT_NE(r["text"].get<std::string>().find("Corvane"), std::string::npos) << r.dump();
    const std::string shot = std::string(CORVANE_ARTIFACT_DIR) + "/window-product.png";
    std::filesystem::create_directories(CORVANE_ARTIFACT_DIR);
    bool taken = false;
    host->snapshot(shot, [&](bool ok) {
        taken = ok;
        host->quit();
    });
    run_loop(60);
    EXPECT_TRUE(taken);
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace corvane
