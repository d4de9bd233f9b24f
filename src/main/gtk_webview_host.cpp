/*
 * Hosts the page in a GTK window with a WebKit view. The page's compiled-in files are served from
 * the corvane scheme, and the keyed bridge script is injected into our own documents. Messages the
 * page posts are handed to the owner's command and fetch callbacks, and the answers go back on the
 * main loop. Navigation, response, new-window, download, dialog and context-menu signals keep the
 * top frame on our page and send links outward. Work from other threads goes through post, which
 * queues it on the default main context together with a shared alive flag, so queued work is
 * skipped once the host is destroyed. create_webview_host initialises GTK and build must succeed
 * before run starts the loop.
 */
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/wipe.h"
#include "main/bridge_protocol.h"
#include "main/content_policy.h"
#include "main/gtk_context_menu.h"
#include "main/link_opener.h"
#include "main/webview_host.h"

namespace corvane {
namespace {

constexpr const char* kScheme = "corvane";
constexpr std::string_view kOrigin = kAppOrigin;
constexpr const char* kCommandHandler = "corvane";
constexpr const char* kFetchHandler = "corvane-fetch";

// Holds what a reply needs after the signal has returned: receive takes a reference to both, and
// they are released once the answer has gone out.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

class GtkWebViewHost;

// Work handed to the main loop from any thread; dropped when the host is gone.
struct Posted {
    // Each Posted keeps its own reference to the flag, so the flag can still be read after the
    // host has been freed.
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void()> work;
};

// Runs once: returning G_SOURCE_REMOVE removes the source, after which free_posted deletes the
// Posted.
gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    if (posted->alive->load()) posted->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

class GtkWebViewHost final : public WebViewHost {
public:
    GtkWebViewHost(HostConfiguration configuration, HostCallbacks callbacks)
        : config_(std::move(configuration)), callbacks_(std::move(callbacks)) {}

    // The flag is cleared first, so queued work that runs later finds the host gone. Destroying
    // the window emits destroy, whose handler clears the window and view pointers.
    ~GtkWebViewHost() override {
        alive_->store(false);
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }

    Result<> build() {
        // Static, so the program and application names are set once per process, even if a second
        // host is built.
        static const bool named = [this] {
            g_set_prgname("corvane");
            g_set_application_name(config_.identity.product_name.c_str());
            return true;
        }();
        (void)named;
        // The demo's view keeps nothing on disk and sees nothing the normal window kept.
        WebKitWebContext* context = config_.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context, kScheme, &GtkWebViewHost::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        // The page saves nothing to disk: a download it starts is cancelled at once.
        g_signal_connect(context, "download-started", G_CALLBACK(&GtkWebViewHost::on_download_started), this);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The key goes into our own documents alone, never into a page of another address the top frame
        // might come to show.
        static const char* const kOurDocuments[] = {"corvane://app/*", nullptr};
        // Injected at document start, before the page's own scripts run, and into the top frame
        // only, so sub-frames never receive the key.
        WebKitUserScript* bridge =
            webkit_user_script_new(config_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOurDocuments, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        // Both handlers use the with-reply form, so each message the page posts gets a promise
        // back that receive settles later.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandler, nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kFetchHandler, nullptr);
        g_signal_connect(content, "script-message-with-reply-received::corvane",
                         G_CALLBACK(&GtkWebViewHost::on_command_message), this);
        g_signal_connect(content, "script-message-with-reply-received::corvane-fetch",
                         G_CALLBACK(&GtkWebViewHost::on_fetch_message), this);

        // Automation is allowed only when the configuration asks for it; in that case the view is
        // also marked as controlled by automation.
        if (config_.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(&GtkWebViewHost::on_automation_started), this);
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "is-controlled-by-automation", config_.automation ? TRUE : FALSE,
                                             nullptr));
        // The view holds its own references to the context and the content manager, so the ones
        // taken here are dropped.
        g_object_unref(context);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // No inspector, and scripts cannot open windows on their own; window requests that do
        // arrive go to on_create and open_link.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebViewHost::on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkWebViewHost::on_create), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWebViewHost::on_script_dialog), this);
        // No user data is passed, because the menu handler needs nothing from the host.
        g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebViewHost::on_context_menu), nullptr);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebViewHost::on_load_changed), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        const WindowSettings& w = config_.window;
        gtk_widget_set_name(window_, w.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
        GdkGeometry limits{};
        limits.min_width = w.min_width;
        limits.min_height = w.min_height;
        // Only the minimum size is used: GDK_HINT_MIN_SIZE makes GTK read min_width and min_height
        // and nothing else from the hints.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
        if (w.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        set_icon();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebViewHost::on_destroy), this);
        return {};
    }

    // Can be called from any thread. The script is built here and evaluated later on the main
    // loop, where a view that has already been destroyed is skipped.
    void emit(std::string_view event, const Json& payload) noexcept override {
        try {
            std::string script = BridgeProtocol::event_script(event, payload);
            post([this, script = std::move(script)] {
                if (view_ != nullptr)
                    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr);
            });
        } catch (...) {
            // An event that cannot be delivered is dropped; the command that emitted it goes on.
        }
    }

    // Blocks in gtk_main until quit is called. The page starts loading before the window is shown,
    // and running_ keeps quit from calling gtk_main_quit outside the loop.
    void run() override {
        show_our_page();
        if (config_.window.visible) gtk_widget_show_all(window_);
        if (config_.window.focused) gtk_window_present(GTK_WINDOW(window_));
        running_ = true;
        gtk_main();
        running_ = false;
    }

    void quit() override {
        if (running_) gtk_main_quit();
    }

    // The chooser is opened from the main loop; done receives the chosen path, or nothing when the
    // user cancels or the window is gone.
    void choose_save_location(SaveLocationRequest request,
                              std::function<void(std::optional<std::string>)> done) override {
        post([this, request = std::move(request), done = std::move(done)]() mutable {
            show_save_dialog(request, std::move(done));
        });
    }

    // Scripts wait until the first load has finished; once loaded_ is set they run at once, in the
    // order they were added.
    void run_script_when_loaded(std::string body, std::function<void(Result<Json>)> done) override {
        pending_scripts_.push_back({std::move(body), std::move(done)});
        if (loaded_) run_pending_scripts();
    }

    void snapshot(std::string path, std::function<void(bool)> done) override {
        // The request is owned by the completion callback, which frees it. A missing surface, or
        // one that cannot be written as a PNG, reports false.
        auto* request = new std::pair<std::string, std::function<void(bool)>>(std::move(path), std::move(done));
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::string, std::function<void(bool)>>> r(
                    static_cast<std::pair<std::string, std::function<void(bool)>>*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = surface != nullptr && cairo_surface_write_to_png(surface, r->first.c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface != nullptr) cairo_surface_destroy(surface);
                r->second(ok);
            },
            request);
    }

private:
    void show_our_page() {
        const std::string uri = std::string(kOrigin) + "/" + config_.window.page;
        webkit_web_view_load_uri(view_, uri.c_str());
    }

    void post(std::function<void()> work) {
        // Uses the default main context; free_posted runs after run_posted whether or not the work
        // ran.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{alive_, std::move(work)},
                                   free_posted);
    }

    void set_icon() {
        // An empty or undecodable PNG leaves the window without an icon. On failure the loader is
        // still closed before it is released.
        if (config_.icon_png.empty()) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr) return;
        if (gdk_pixbuf_loader_write(loader, config_.icon_png.data(), config_.icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window_), icon);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    // --- the page's files ------------------------------------------------------------------------
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkWebViewHost*>(self)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request) {
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        const std::string prefix = std::string(kOrigin) + "/";
        const EmbeddedFile* file = nullptr;
        if (uri.starts_with(prefix)) {
            std::string path = webkit_uri_scheme_request_get_path(request);
            if (!path.empty() && path.front() == '/') path.erase(0, 1);
            if (path.empty()) path = config_.window.page;
            file = find_embedded(config_.assets, path);
        }
        // A one-byte buffer gives the stream a non-null pointer even for the empty 404 body; the
        // size passed with it is zero.
        static const unsigned char nothing[1] = {0};
        const unsigned char* data = file ? file->bytes.data() : nothing;
        const gsize size = file ? file->bytes.size() : 0;
        GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        const std::string type = file ? std::string(file->mime_type) : "text/plain; charset=utf-8";
        webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Every response carries the content policy, 404s included; nosniff keeps the view from
        // guessing a type other than the one declared.
        soup_message_headers_append(headers, "Content-Security-Policy", config_.content_policy.c_str());
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // --- messages from the page ------------------------------------------------------------------
    static gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        host->receive(value, reply, host->callbacks_.on_command);
        return TRUE;  // always answered, later
    }

    static gboolean on_fetch_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        host->receive(value, reply, host->callbacks_.on_fetch);
        return TRUE;
    }

    void receive(JSCValue* value, WebKitScriptMessageReply* reply,
                 const std::function<void(std::string_view, HostCallbacks::Reply)>& handler) {
        JSCContext* context = jsc_value_get_context(value);
        // The reply and the JS context are referenced here because the handler may answer after
        // this signal returns, possibly from another thread; finish drops both references.
        auto target = std::make_shared<ReplyTarget>(
            ReplyTarget{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
        // The result is turned into text on whatever thread answers. Only the JS work is moved to
        // the main loop, and it carries a fresh flag that is always true, so it runs even after
        // the host is gone.
        auto answer = [target](Result<Json> result) {
            // Once, from any thread: the reply goes out on the main loop.
            auto finish = [target, reply = BridgeProtocol::reply_text(result)] {
                if (reply.ok) {
                    // A success is sent as the JSON text parsed back into a value in the page's
                    // own context; an error is sent as the plain text alone.
                    JSCValue* v = jsc_value_new_from_json(target->context, reply.text.c_str());
                    webkit_script_message_reply_return_value(target->reply, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(target->reply, reply.text.c_str());
                }
                webkit_script_message_reply_unref(target->reply);
                g_object_unref(target->context);
            };
            g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                                       new Posted{std::make_shared<std::atomic<bool>>(true), std::move(finish)},
                                       free_posted);
        };
        // The message goes on as the page posted it; the bridge protocol decides who may call. It may carry
        // the session token: both copies are wiped once the handler has read it.
        std::string message;
        // A value that is not a string is passed on as an empty message.
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            if (text != nullptr) {
                const std::size_t length = std::strlen(text);
                message.assign(text, length);
                wipe(std::span(reinterpret_cast<std::uint8_t*>(text), length));
            }
            g_free(text);
        }
        WipeOnExit message_wipe(message);
        // Without a handler the page still gets an answer, so its promise does not stay pending.
        if (!handler) {
            answer(fail(std::string("The Corvane back end is not available")));
            return;
        }
        // answer is moved into the handler, which may keep it and call it later from any thread.
        handler(message, std::move(answer));
    }

    // --- navigation, links and dialogs -----------------------------------------------------------
    // The top frame shows our page alone; sub-frames (the sign-in's bot check) what the configuration's
    // frame origins and the page's content policy allow. WebKit does not say which frame a navigation
    // is for, so a navigation is let through when some frame may load its address (the sub-frame rule,
    // which holds the top frame's), and the answer that would replace the top frame's document is then
    // refused unless it is ours: the top frame never shows anything else, though a navigation of it to a
    // frame origin reaches that origin once.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        // A response decision knows whether it is the top frame's main resource. The exact role
        // therefore applies here, to both the requested address and the address that answered.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const FrameRole role =
                webkit_response_policy_decision_is_main_frame_main_resource(response) ? FrameRole::Top : FrameRole::Sub;
            const char* requested = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            const char* answered = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
            if (host->may_load(requested, role) && host->may_load(answered, role)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A request for a new window never loads in this view; it is passed to open_link and then
        // ignored here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            host->open_link(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (host->may_load(uri, FrameRole::Sub)) return FALSE;
        webkit_policy_decision_ignore(decision);  // the page stays; nothing is opened
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
        static_cast<GtkWebViewHost*>(self)->open_link(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        return nullptr;  // never a second web view
    }

    bool may_load(const char* uri, FrameRole role) const {
        // A null address is refused before the frame rule is consulted.
        return uri != nullptr && frame_may_load(uri, role, config_.frame_origins);
    }
    bool may_load(const std::string& uri, FrameRole role) const { return may_load(uri.c_str(), role); }

    void open_link(std::string_view uri) {
        // Links go out only when the configuration allows it and an opener is set; link_to_open
        // decides which addresses are passed on.
        if (!config_.open_links || !callbacks_.open_external) return;
        if (auto link = link_to_open(uri)) callbacks_.open_external(*link);
    }
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        // Cancelling makes WebKit report the download as failed. The failed handler is connected
        // before the cancel, so it hears of it.
        g_signal_connect(download, "failed", G_CALLBACK(&GtkWebViewHost::on_download_failed), self);
        webkit_download_cancel(download);
    }
    // The cancelled download has ended (nothing was saved): the host's owner hears of it.
    static void on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
        // Only our own cancellation: a download that failed by itself was never ours to refuse.
        if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
        auto& callbacks = static_cast<GtkWebViewHost*>(self)->callbacks_;
        // Without an owner callback, the refusal goes unreported.
        if (!callbacks.download_refused) return;
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        callbacks.download_refused(uri != nullptr ? uri : "");
    }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return keep_only_text_actions(menu) ? FALSE : TRUE;  // nothing left: no menu at all
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        // Other dialog types, such as prompts, are left to WebKit's default handling; alerts and
        // confirms get a GTK message box instead.
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(host->window_), GTK_DIALOG_MODAL,
                                                confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                                webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), host->config_.window.title.c_str());
        // The dialog is kept alive until the box answers; on_dialog_response then closes it and
        // releases this reference.
        webkit_script_dialog_ref(dialog);
        g_signal_connect(box, "response", G_CALLBACK(&GtkWebViewHost::on_dialog_response), dialog);
        gtk_widget_show_all(box);
        return TRUE;
    }

    static void on_dialog_response(GtkDialog* box, gint response, gpointer data) {
        auto* dialog = static_cast<WebKitScriptDialog*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        gtk_widget_destroy(GTK_WIDGET(box));
    }

    // --- the save dialog --------------------------------------------------------------------------
    // GTK's native chooser (the desktop portal's where there is one), modal over the window. It opens
    // where the user saved last in this run.
    struct SaveDialog {
        GtkWebViewHost* host;
        bool folder;
        std::function<void(std::optional<std::string>)> done;
    };

    void show_save_dialog(const SaveLocationRequest& request, std::function<void(std::optional<std::string>)> done) {
        // With no window, done is told at once that nothing was chosen.
        if (window_ == nullptr) return done(std::nullopt);
        const bool folder = request.kind == SaveLocationRequest::Kind::Folder;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), GTK_WINDOW(window_),
            folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // Local files only, so the answer can be read back as a file name.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (!last_save_folder_.empty()) gtk_file_chooser_set_current_folder(chooser, last_save_folder_.c_str());
        if (!folder) {
            // The chooser itself asks the user before an existing file is replaced.
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        }
        // on_save_response takes ownership of this state when the dialog answers, and frees it.
        auto* state = new SaveDialog{this, folder, std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkWebViewHost::on_save_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<SaveDialog> state(static_cast<SaveDialog*>(data));
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                chosen = path;
                g_free(path);
                // The next dialog opens where this one saved: in the chosen folder itself, or in
                // the parent of the chosen file.
                if (state->folder) {
                    state->host->last_save_folder_ = *chosen;
                } else if (char* parent = g_path_get_dirname(chosen->c_str())) {
                    state->host->last_save_folder_ = parent;
                    g_free(parent);
                }
            }
        }
        // The native dialog is released before done runs with the path, or with nothing when the
        // user cancelled.
        g_object_unref(dialog);
        state->done(std::move(chosen));
    }

    // --- automation (demo mode, when asked) -------------------------------------------------------
    // A WebDriver session drives the one window there is: the session's browsing context is our view.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, host->config_.identity.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // A session that asks for a web view gets our existing view, never a new one.
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWebViewHost::on_automation_view), self);
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<GtkWebViewHost*>(self)->view_;
    }

    // --- loading and closing ---------------------------------------------------------------------
    // The top frame's loads: should anything but our page commit in it anyway (a document that needs no
    // answer, which the response decision never sees), our page is shown again in its place.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        // Anything committed in the top frame that is not our page is replaced by loading our page
        // again, and the finished-load steps are skipped for it.
        if (event == WEBKIT_LOAD_COMMITTED && !host->may_load(webkit_web_view_get_uri(view), FrameRole::Top)) {
            host->show_our_page();
            return;
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        // loaded_ stays true through later loads, so scripts added after the first finished load
        // run at once.
        host->loaded_ = true;
        host->run_pending_scripts();
    }

    void run_pending_scripts() {
        // The queue is taken out and emptied so each queued script runs once; scripts added later
        // start a new list.
        auto scripts = std::move(pending_scripts_);
        pending_scripts_.clear();
        for (auto& [body, done] : scripts) {
            // Owned by the completion callback, which frees it after calling it once with the
            // result or the error.
            auto* callback = new std::function<void(Result<Json>)>(std::move(done));
            // WebKit may report the load finished before the page's module scripts have run: wait for
            // the document's own load event first.
            const std::string script =
                "if (document.readyState !== 'complete')"
                "  await new Promise((resolve) => addEventListener('load', resolve, {once: true}));\n" + body;
            // WebKit runs the text as the body of an async function, which lets the awaited load
            // wait above come before the caller's body.
            webkit_web_view_call_async_javascript_function(
                view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::function<void(Result<Json>)>> finish(
                        static_cast<std::function<void(Result<Json>)>*>(data));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                            result, &error);
                    if (value == nullptr) {
                        // A failure that comes with no error is reported as "script failed".
                        std::string message = error ? error->message : "script failed";
                        if (error) g_error_free(error);
                        (*finish)(fail(std::move(message)));
                        return;
                    }
                    char* json = jsc_value_to_json(value, 0);
                    // Parsed without exceptions: text that is not valid JSON gives a discarded
                    // value, and no text gives null, rather than an error.
                    Json parsed = json ? Json::parse(json, nullptr, false) : Json();
                    g_free(json);
                    g_object_unref(value);
                    (*finish)(std::move(parsed));
                },
                callback);
        }
    }

    static void on_destroy(GtkWidget*, gpointer self) {
        auto* host = static_cast<GtkWebViewHost*>(self);
        // The pointers are cleared so that later emits and save dialogs find no widgets; quit ends
        // gtk_main if it is running.
        host->window_ = nullptr;
        host->view_ = nullptr;
        host->quit();
    }

    HostConfiguration config_;
    HostCallbacks callbacks_;
    // Shared with every Posted this host queues, and cleared in the destructor.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
    bool running_ = false;
    std::string last_save_folder_;
    // Each entry pairs a script body with the callback that receives its result.
    std::vector<std::pair<std::string, std::function<void(Result<Json>)>>> pending_scripts_;
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> create_webview_host(HostConfiguration configuration,
                                                             HostCallbacks callbacks) {
    // GTK must be initialised before any widget is made. When that fails, the error names the
    // first display variable that is set, DISPLAY before WAYLAND_DISPLAY.
    if (!gtk_init_check(nullptr, nullptr)) {
        // GTK says no more than that; the display it was told to use is what a user can check.
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (const char* display = std::getenv(variable); display != nullptr && *display != '\0')
                return fail("the display " + std::string(display) + " could not be opened");
        return fail(std::string("there is no display to open a window on (DISPLAY is not set)"));
    }
    auto host = std::make_unique<GtkWebViewHost>(std::move(configuration), std::move(callbacks));
    // A build failure is passed on, and the host is destroyed along with it.
    if (auto built = host->build(); !built) return std::unexpected(built.error());
    return std::unique_ptr<WebViewHost>(std::move(host));
}

}  // namespace corvane
