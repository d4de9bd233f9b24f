// The window on Windows: a Win32 window holding a WebView2 (the Microsoft Edge WebView2 Runtime, reached
// through the SDK's loader). It behaves as the WebKitGTK host does (gtk_webview_host.cpp): our page from
// the compiled-in files under corvane://app with our content policy, the bridge with its key in our top
// frame alone, events from any thread, the same navigation rules, _blank links to the system, alert and
// confirm as native boxes, downloads refused, no developer tools and only the text actions in the context
// menu unless a demo window is driven by automation.

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include "WebView2.h"
#include "WebView2TargetVersion.h"
// clang-format on

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/windows/wide_text.h"
#include "common/wipe.h"
#include "corvane/app_config.h"
#include "main/bridge_protocol.h"
#include "main/content_policy.h"
#include "main/link_opener.h"
#include "main/posted_message.h"
#include "main/webview2_com.h"
#include "main/webview_host.h"

namespace corvane {
namespace {

using webview2::EnvironmentOptions;
using webview2::handler;
using webview2::Ref;
using webview2::take_co_string;
using windows::utf8_from_wide;
using windows::wide_from_utf8;

constexpr const wchar_t* kWindowClass = L"CorvaneMainWindow";
// The private message that carries posted work; its lparam owns a heap-allocated Posted, which the
// window procedure deletes.
constexpr UINT kPostedWork = WM_APP + 1;
constexpr int kIconResource = 1;  // corvane.rc

// Where the web view keeps its data: %LOCALAPPDATA%\Corvane\<name>.
Result<std::wstring> user_data_folder(const wchar_t* name) {
    PWSTR base = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    // The shell may hand out a buffer even when it fails, so it is freed on both paths.
    if (FAILED(found)) {
        ::CoTaskMemFree(base);
        return fail("the user's local application data folder is unknown: " +
                    windows::system_error_text(static_cast<std::uint32_t>(found)));
    }
    // Example: with name WebView2-demo the result is the local application data folder followed by
    // \Corvane\WebView2-demo.
    std::wstring folder = std::wstring(base) + L"\\Corvane\\" + name;
    ::CoTaskMemFree(base);
    return folder;
}

// The items of the context menu that only act on text (WebView2's names for them).
bool is_text_action(std::wstring_view name) {
    // An exact, case-sensitive match against ten names; keep_text_actions removes any menu item
    // whose name is not among them.
    for (std::wstring_view kept : {L"copy", L"cut", L"paste", L"pasteAndMatchStyle", L"selectAll", L"undo",
                                   L"redo", L"emoji", L"spellCheck", L"writingDirection"})
        if (name == kept) return true;
    return false;
}

// One unit of work on its way to the window's thread, carrying the host's shared liveness flag so
// that work queued before the host died is skipped rather than run on a freed host.
struct Posted {
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void()> work;
};

class WebView2Host final : public WebViewHost {
  public:
    WebView2Host(HostConfiguration configuration, HostCallbacks callbacks)
        : config_(std::move(configuration)), callbacks_(std::move(callbacks)) {}

    // The liveness flag is cleared first so posted work still in the queue is discarded. Zeroing
    // the window's user data before DestroyWindow keeps the window procedure from reaching this
    // half-destroyed host while the window is torn down.
    ~WebView2Host() override {
        alive_->store(false);
        if (controller_) controller_->Close();
        if (window_ != nullptr) {
            ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            ::DestroyWindow(window_);
        }
    }

    // The window must exist first: the controller is created as its child, and post needs its
    // handle.
    Result<> build() {
        if (auto made = make_window(); !made) return made;
        return make_web_view();
    }

    // Builds the script on the caller's thread and hands only its text to the window's thread,
    // where ExecuteScript runs; view_ is checked there because the view may be gone by then.
    void emit(std::string_view event, const Json& payload) noexcept override {
        try {
            std::wstring script = wide_from_utf8(BridgeProtocol::event_script(event, payload));
            post([this, script = std::move(script)] {
                if (view_) view_->ExecuteScript(script.c_str(), nullptr);
            });
        } catch (...) {
            // An event that cannot be delivered is dropped; the command that emitted it goes on.
        }
    }

    // Navigates to our page before the window is shown, then runs the message loop until
    // WM_DESTROY posts the quit message.
    void run() override {
        show_our_page();
        if (config_.window.visible) ::ShowWindow(window_, SW_SHOWNORMAL);
        if (config_.window.focused) {
            ::SetForegroundWindow(window_);
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        running_ = true;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        running_ = false;
    }

    // Only posts WM_CLOSE, so it works from any thread; the default procedure then destroys the
    // window on its own thread, which ends run's loop.
    void quit() override {
        if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    }

    // The callback is held in a shared_ptr so it stays reachable outside the posted lambda: when
    // post fails, the lambda was never queued and done is still called here, with no location.
    void choose_save_location(SaveLocationRequest request,
                              std::function<void(std::optional<std::string>)> done) override {
        auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
        if (!post([this, request = std::move(request), shared] { (*shared)(show_save_dialog(request)); }))
            (*shared)(std::nullopt);  // the window is gone
    }

    // Scripts wait, in order, until a navigation completes on our page; after that each new one
    // runs at once.
    void run_script_when_loaded(std::string body, std::function<void(Result<Json>)> done) override {
        pending_scripts_.push_back({std::move(body), std::move(done)});
        if (loaded_) run_pending_scripts();
    }

    void snapshot(std::string path, std::function<void(bool)> done) override {
        Ref<IStream> stream;
        if (!view_ || FAILED(::SHCreateStreamOnFileEx(wide_from_utf8(path).c_str(), STGM_CREATE | STGM_WRITE,
                                                      FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, stream.put())))
            return done(false);
        // The lambda holds the stream until the capture completes, then commits it so the PNG is
        // written to the file before done is told the outcome.
        auto finished = handler<ICoreWebView2CapturePreviewCompletedHandler, HRESULT>(
            IID_ICoreWebView2CapturePreviewCompletedHandler,
            [stream, done = std::move(done)](HRESULT result) {
                stream->Commit(STGC_DEFAULT);
                done(SUCCEEDED(result));
                return S_OK;
            });
        if (FAILED(view_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
                                         finished.get())))
            done(false);
    }

  private:
    // --- the window ----------------------------------------------------------------------------------
    Result<> make_window() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW kind{};
        kind.cbSize = sizeof(kind);
        kind.lpfnWndProc = &WebView2Host::window_procedure;
        kind.hInstance = instance;
        kind.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
        kind.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
        kind.hIconSm = kind.hIcon;
        kind.lpszClassName = kWindowClass;
        // Registering a second time fails with ERROR_CLASS_ALREADY_EXISTS, which is accepted so
        // another host in the same process can reuse the class.
        if (::RegisterClassExW(&kind) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return fail("the window class could not be registered: " +
                        windows::system_error_text(::GetLastError()));

        const WindowSettings& w = config_.window;
        // Without decorations the window is a bare popup; a window that may not be resized loses
        // its sizing border and maximize box.
        DWORD style = w.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
        if (!w.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
        // Logical pixels: scaled to the screen's DPI, the outer size computed from the client size.
        const UINT dpi = ::GetDpiForSystem();
        // Example: a width of 800 at 144 DPI gives MulDiv(800, 144, 96) = 1200 client pixels, and
        // AdjustWindowRectExForDpi then grows the rectangle by the frame of this style at that
        // DPI.
        RECT frame{0, 0, ::MulDiv(w.width, static_cast<int>(dpi), 96),
                   ::MulDiv(w.height, static_cast<int>(dpi), 96)};
        ::AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        int x = CW_USEDEFAULT;
        int y = CW_USEDEFAULT;
        if (w.centered) {
            RECT work{};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            // Centered in the work area, which excludes the taskbar; a window larger than the area
            // gets an offset before the area's edge.
            x = work.left + ((work.right - work.left) - width) / 2;
            y = work.top + ((work.bottom - work.top) - height) / 2;
        }
        // this is passed as the creation parameter, which window_procedure stores in the window's
        // user data at WM_NCCREATE.
        window_ = ::CreateWindowExW(0, kWindowClass, wide_from_utf8(w.title).c_str(), style, x, y, width,
                                    height, nullptr, nullptr, instance, this);
        if (window_ == nullptr)
            return fail("the window could not be created: " + windows::system_error_text(::GetLastError()));
        // From here on, other threads can post work to the window.
        post_target_.store(window_);
        return {};
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // WM_NCCREATE comes before the window's other messages, so the host pointer is in place
        // before WM_SIZE and the rest reach the switch.
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* host = reinterpret_cast<WebView2Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // Posted work is handled before the host check: the message owns its Posted, which the
        // unique_ptr deletes whether or not the work runs, and the shared flag, not the user data,
        // tells whether the host still lives.
        if (message == kPostedWork) {
            std::unique_ptr<Posted> posted(reinterpret_cast<Posted*>(lparam));
            if (posted->alive->load()) posted->work();
            return 0;
        }
        if (host == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
        switch (message) {
            case WM_SIZE:
                host->fit_view();
                return 0;
            // The minimum is given as logical client pixels; as with the initial size, it is
            // scaled to the window's DPI and grown by the frame of its current style.
            case WM_GETMINMAXINFO: {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
                const UINT dpi = ::GetDpiForWindow(window);
                RECT least{0, 0, ::MulDiv(host->config_.window.min_width, static_cast<int>(dpi), 96),
                           ::MulDiv(host->config_.window.min_height, static_cast<int>(dpi), 96)};
                ::AdjustWindowRectExForDpi(&least, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)),
                                           FALSE, 0, dpi);
                limits->ptMinTrackSize.x = least.right - least.left;
                limits->ptMinTrackSize.y = least.bottom - least.top;
                return 0;
            }
            // Each activation hands the keyboard focus back to the web view, which would otherwise
            // stay on the host window.
            case WM_ACTIVATE:
                if (LOWORD(wparam) != WA_INACTIVE && host->controller_)
                    host->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                break;
            // Clearing post_target_ makes later post calls fail at once instead of queuing to a
            // dead window; the quit message ends run's loop.
            case WM_DESTROY:
                host->post_target_.store(nullptr);
                host->window_ = nullptr;
                ::PostQuitMessage(0);
                return 0;
            default:
                break;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // The view fills the client area; before the controller exists there is nothing to size, and
    // create_controller calls this once it does.
    void fit_view() {
        if (!controller_ || window_ == nullptr) return;
        RECT bounds{};
        ::GetClientRect(window_, &bounds);
        controller_->put_Bounds(bounds);
    }

    // Work for the window's thread, from any thread; dropped when the host is gone. False when it could not
    // be handed over (the window is gone).
    bool post(std::function<void()> work) {
        // The Posted passes to the message only when PostMessageW succeeds; otherwise it is
        // deleted here and the work never runs.
        auto* posted = new Posted{alive_, std::move(work)};
        HWND target = post_target_.load();
        if (target != nullptr && ::PostMessageW(target, kPostedWork, 0, reinterpret_cast<LPARAM>(posted)))
            return true;
        delete posted;
        return false;
    }

    // Runs the window's messages until `done` holds: the web view is made asynchronously.
    static void pump_until(const bool& done) {
        // A nested loop, so the asynchronous completion handlers get to run; done is the flag a
        // handler sets. A WM_QUIT also ends it, with done still false.
        MSG message;
        while (!done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // --- the web view ------------------------------------------------------------------------------
    Result<> make_web_view() {
        // The demo keeps its data apart from the normal window's, and browses in private mode: nothing of
        // it is kept.
        auto folder = user_data_folder(config_.ephemeral ? L"WebView2-demo" : L"WebView2");
        if (!folder) return fail(folder.error());
        Ref<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions());
        // done and outcome live on this frame; the handlers below capture them by reference while
        // pump_until waits on done.
        bool done = false;
        HRESULT outcome = E_FAIL;
        auto environment_made = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                        ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, &done, &outcome](HRESULT result, ICoreWebView2Environment* environment) {
                // The environment's result goes into outcome; on success the controller step
                // starts at once and its own result replaces it, so done stays false until the
                // controller handler runs, unless starting that step fails at once.
                outcome = result;
                if (FAILED(result) || environment == nullptr) {
                    done = true;
                    return S_OK;
                }
                environment_ = Ref<ICoreWebView2Environment>::share(environment);
                outcome = create_controller(done, outcome);
                if (FAILED(outcome)) done = true;
                return S_OK;
            });
        // A null browser folder lets the loader find the installed runtime; folder holds the
        // profile's data.
        outcome = ::CreateCoreWebView2EnvironmentWithOptions(nullptr, folder->c_str(), options.get(),
                                                             environment_made.get());
        if (FAILED(outcome)) return fail("the web view could not start: " + hresult_text(outcome));
        pump_until(done);
        // Either step failing, or a controller that yielded no view, ends here with the last
        // HRESULT.
        if (FAILED(outcome) || !view_) return fail("the web view could not start: " + hresult_text(outcome));
        return configure();
    }

    // Called from the environment handler; its own handler sets done and, on success, fills
    // controller_ and view_ and sizes the view to the window.
    HRESULT create_controller(bool& done, HRESULT& outcome) {
        auto made = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, &done, &outcome](HRESULT result, ICoreWebView2Controller* controller) {
                outcome = result;
                if (SUCCEEDED(result) && controller != nullptr) {
                    controller_ = Ref<ICoreWebView2Controller>::share(controller);
                    controller_->get_CoreWebView2(view_.put());
                    fit_view();
                }
                done = true;
                return S_OK;
            });
        // The ephemeral host needs ICoreWebView2Environment10 for controller options with private
        // mode; without it the host fails rather than fall back to a profile that keeps data.
        if (config_.ephemeral) {
            auto environment10 = environment_.as<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
            Ref<ICoreWebView2ControllerOptions> options;
            if (environment10 &&
                SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put()))) {
                options->put_IsInPrivateModeEnabled(TRUE);
                return environment10->CreateCoreWebView2ControllerWithOptions(window_, options.get(),
                                                                              made.get());
            }
            return E_NOINTERFACE;  // a runtime too old to keep nothing: the demo does not start
        }
        return environment_->CreateCoreWebView2Controller(window_, made.get());
    }

    // Runs once the view exists: settings first, then the resource filter, the bridge script
    // (waited for), and the event handlers. Every registration token goes into one variable and is
    // discarded, as no handler is ever removed.
    Result<> configure() {
        const bool automation = config_.automation;
        Ref<ICoreWebView2Settings> settings;
        view_->get_Settings(settings.put());
        if (settings) {
            // Developer tools, and below the browser's own keys, are on only when automation is
            // set.
            settings->put_AreDevToolsEnabled(automation ? TRUE : FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            // With the default dialogs off, the page's alert and confirm arrive as
            // ScriptDialogOpening events, which script_dialog answers.
            settings->put_AreDefaultScriptDialogsEnabled(FALSE);  // ours are native boxes
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_IsScriptEnabled(TRUE);
            // Newer settings interfaces are optional: on a runtime without one the query yields an
            // empty Ref and those settings keep their defaults.
            if (auto settings3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
                settings3->put_AreBrowserAcceleratorKeysEnabled(automation ? TRUE : FALSE);  // F12, reload
            if (auto settings4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
                settings4->put_IsPasswordAutosaveEnabled(FALSE);
                settings4->put_IsGeneralAutofillEnabled(FALSE);
            }
        }
        EventRegistrationToken token{};

        // Our page's files.
        const std::wstring files = wide_from_utf8(std::string(kAppOrigin) + "/*");
        view_->AddWebResourceRequestedFilter(files.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        view_->add_WebResourceRequested(
            handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>(
                IID_ICoreWebView2WebResourceRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    return serve(args);
                })
                .get(),
            &token);

        // The bridge: the key goes into our own documents alone (the script looks at its document's address
        // before anything else), in the top frame alone (WebView2 runs these scripts in no other frame).
        const std::string guarded = "if (location.href.startsWith(" +
                                    Json(std::string(kAppOrigin) + "/").dump() + ")) {\n" +
                                    config_.bridge_script + "\n}";
        bool added = false;
        HRESULT add_outcome = E_FAIL;
        view_->AddScriptToExecuteOnDocumentCreated(
            wide_from_utf8(guarded).c_str(),
            handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [&added, &add_outcome](HRESULT result, LPCWSTR) {
                    add_outcome = result;
                    added = true;
                    return S_OK;
                })
                .get());
        // The script has to be registered before the first navigation, which run starts, so its
        // completion is waited for here.
        pump_until(added);
        if (FAILED(add_outcome)) return fail("the bridge could not be set up: " + hresult_text(add_outcome));
        // Each message goes to receive, which checks the sender's address once more.
        view_->add_WebMessageReceived(
            handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    return receive(args);
                })
                .get(),
            &token);

        // Navigation: the top frame shows our page alone; sub-frames what frame_may_load allows.
        view_->add_NavigationStarting(
            handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    return decide(args, FrameRole::Top);
                })
                .get(),
            &token);
        view_->add_FrameNavigationStarting(
            handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    return decide(args, FrameRole::Sub);
                })
                .get(),
            &token);
        // Every completed navigation, failed or not, goes through on_loaded, which checks the
        // address before counting the page as loaded.
        view_->add_NavigationCompleted(
            handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>(
                IID_ICoreWebView2NavigationCompletedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return on_loaded(); })
                .get(),
            &token);
        // Never a second window: what the page opens in one goes to the system's handler, if it may.
        view_->add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>(
                IID_ICoreWebView2NewWindowRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    // Marked handled with no new window supplied, so none opens; the address goes
                    // to open_link, which may still refuse it.
                    args->put_Handled(TRUE);
                    LPWSTR uri = nullptr;
                    if (SUCCEEDED(args->get_Uri(&uri))) open_link(take_co_string(uri));
                    return S_OK;
                })
                .get(),
            &token);
        view_->add_ScriptDialogOpening(
            handler<ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2*,
                    ICoreWebView2ScriptDialogOpeningEventArgs*>(
                IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                    return script_dialog(args);
                })
                .get(),
            &token);
        // The page saves nothing to disk: a download it starts is cancelled at once.
        if (auto view4 = view_.as<ICoreWebView2_4>(IID_ICoreWebView2_4))
            view4->add_DownloadStarting(
                handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                        ICoreWebView2DownloadStartingEventArgs*>(
                    IID_ICoreWebView2DownloadStartingEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                        // Cancel and Handled are set before the address is read, so nothing is
                        // saved and the default download UI stays hidden, whatever the callback
                        // does.
                        args->put_Cancel(TRUE);
                        args->put_Handled(TRUE);
                        Ref<ICoreWebView2DownloadOperation> download;
                        LPWSTR uri = nullptr;
                        if (SUCCEEDED(args->get_DownloadOperation(download.put())) && download)
                            download->get_Uri(&uri);
                        // An address that could not be read arrives as an empty string; the
                        // callback is told all the same.
                        if (callbacks_.download_refused) callbacks_.download_refused(take_co_string(uri));
                        return S_OK;
                    })
                    .get(),
                &token);
        // The context menu keeps its text actions alone, unless automation drives the window.
        if (!automation)
            if (auto view11 = view_.as<ICoreWebView2_11>(IID_ICoreWebView2_11))
                view11->add_ContextMenuRequested(
                    handler<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2ContextMenuRequestedEventArgs*>(
                        IID_ICoreWebView2ContextMenuRequestedEventHandler,
                        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                            return keep_text_actions(args);
                        })
                        .get(),
                    &token);
        return {};
    }

    void show_our_page() {
        if (view_)
            view_->Navigate(wide_from_utf8(std::string(kAppOrigin) + "/" + config_.window.page).c_str());
    }

    // --- the page's files ------------------------------------------------------------------------
    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        // Answers each filtered request from the compiled-in assets: a found file with its MIME
        // type and status 200, anything else an empty 404 as plain text, both with our content
        // policy and nosniff.
        Ref<ICoreWebView2WebResourceRequest> request;
        args->get_Request(request.put());
        LPWSTR raw_uri = nullptr;
        if (request) request->get_Uri(&raw_uri);
        const std::string uri = take_co_string(raw_uri);
        const EmbeddedFile* file = nullptr;
        // asset_path turns the address into an asset name, given the configured page as well; no
        // name, or no asset by that name, leaves file null.
        if (auto path = asset_path(uri, config_.window.page)) file = find_embedded(config_.assets, *path);

        // A one-byte dummy gives SHCreateMemStream a valid pointer for an empty body; the size
        // passed stays zero.
        static const unsigned char nothing[1] = {0};
        const unsigned char* data = file ? file->bytes.data() : nothing;
        const UINT size = file ? static_cast<UINT>(file->bytes.size()) : 0;
        Ref<IStream> body(::SHCreateMemStream(data, size));
        const std::string type = file ? std::string(file->mime_type) : "text/plain; charset=utf-8";
        const std::string headers = "Content-Type: " + type +
                                    "\r\nContent-Security-Policy: " + config_.content_policy +
                                    "\r\nX-Content-Type-Options: nosniff";
        Ref<ICoreWebView2WebResourceResponse> response;
        // environment_ was set before the view existed, so it is always there by the time a
        // request arrives.
        environment_->CreateWebResourceResponse(body.get(), file ? 200 : 404, file ? L"OK" : L"Not Found",
                                                wide_from_utf8(headers).c_str(), response.put());
        return args->put_Response(response.get());
    }

    // --- messages from the page ----------------------------------------------------------------------
    HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Only our own top-frame document posts here; the bridge protocol checks the key all the same.
        LPWSTR source = nullptr;
        // get_Source gives the sending document's address; anything but our own top-frame page is
        // dropped without a reply.
        args->get_Source(&source);
        if (!may_load(take_co_string(source), FrameRole::Top)) return S_OK;
        LPWSTR raw = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&raw)) || raw == nullptr) return S_OK;
        // The message may carry the session token: every copy is wiped once the handler has read it.
        std::string text = utf8_from_wide(raw);
        ::SecureZeroMemory(raw, std::wcslen(raw) * sizeof(wchar_t));
        ::CoTaskMemFree(raw);
        // WipeOnExit clears the UTF-8 copy on every return below, the early ones included.
        WipeOnExit text_wipe(text);
        // Replies from run_pending_scripts share this channel, so they are taken out before the
        // bridge reads the rest.
        if (take_script_result(text)) return S_OK;
        auto posted = split_posted_message(text);
        // A message that split_posted_message cannot read is ignored, and the page gets no reply
        // to it.
        if (!posted) return S_OK;
        // Fetch messages go to on_fetch; every other handler goes to on_command.
        const auto& handler_for =
            posted->handler == BridgeHandler::Fetch ? callbacks_.on_fetch : callbacks_.on_command;
        const std::uint64_t id = posted->id;
        // The callback holds its own copy of the shared liveness flag, so when it runs after the
        // host is gone it sees that and stops before touching post.
        auto answer = [this, id, alive = alive_](Result<Json> result) {
            // Once, from any thread: the reply goes out on the window's thread.
            std::wstring reply = wide_from_utf8(posted_reply(id, BridgeProtocol::reply_text(result)));
            if (!alive->load()) return;
            post([this, reply = std::move(reply)] {
                if (view_) view_->PostWebMessageAsJson(reply.c_str());
            });
        };
        // With no callback the page still gets an answer, a failure, so its request is not left
        // without a reply.
        if (!handler_for) {
            answer(fail(std::string("The Corvane back end is not available")));
            return S_OK;
        }
        handler_for(posted->message, std::move(answer));
        return S_OK;
    }

    // --- navigation, links and dialogs -----------------------------------------------------------
    HRESULT decide(ICoreWebView2NavigationStartingEventArgs* args, FrameRole role) {
        // A null address converts to an empty string, which may_load judges like any other.
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        if (!may_load(take_co_string(raw), role)) args->put_Cancel(TRUE);  // the page stays; nothing opens
        return S_OK;
    }

    // frame_may_load decides by role, with the sub-frame origins taken from the configuration.
    bool may_load(const std::string& uri, FrameRole role) const {
        return frame_may_load(uri, role, config_.frame_origins);
    }

    void open_link(std::string_view uri) {
        // Links open only when the configuration allows it and a callback exists; link_to_open may
        // still reject the address.
        if (!config_.open_links || !callbacks_.open_external) return;
        if (auto link = link_to_open(uri)) callbacks_.open_external(*link);
    }

    static HRESULT keep_text_actions(ICoreWebView2ContextMenuRequestedEventArgs* args) {
        Ref<ICoreWebView2ContextMenuItemCollection> items;
        if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
        UINT32 count = 0;
        items->get_Count(&count);
        // Walks backward so that removing item i leaves the indexes still to visit unchanged; an
        // item whose name cannot be read is kept.
        for (UINT32 i = count; i-- > 0;) {
            Ref<ICoreWebView2ContextMenuItem> item;
            LPWSTR name = nullptr;
            if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->get_Name(&name)))
                continue;
            const bool keep = name != nullptr && is_text_action(name);
            ::CoTaskMemFree(name);
            if (!keep) items->RemoveValueAtIndex(i);
        }
        items->get_Count(&count);
        if (count == 0) args->put_Handled(TRUE);  // nothing left: no menu at all
        return S_OK;
    }

    // alert and confirm as native boxes, shown after the event has returned (a modal box inside a web
    // view's event would run the web view's messages inside its own handler).
    HRESULT script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        args->get_Kind(&kind);
        // Other kinds, such as prompt, get no box from here.
        if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT && kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM)
            return S_OK;
        LPWSTR raw = nullptr;
        args->get_Message(&raw);
        std::wstring text = raw != nullptr ? raw : L"";
        ::CoTaskMemFree(raw);
        // The deferral holds the page's script until Complete, which is called after the box
        // closes, or at once when the work cannot be posted.
        Ref<ICoreWebView2Deferral> deferral;
        if (FAILED(args->GetDeferral(deferral.put()))) return S_OK;
        // The arguments are kept alive in the lambda so Accept can still be called after this
        // event has returned.
        auto held = Ref<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
        const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
        const bool handed = post([this, held, deferral, confirm, text = std::move(text)] {
            const UINT buttons = confirm ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION;
            const int answer =
                ::MessageBoxW(window_, text.c_str(), wide_from_utf8(config_.window.title).c_str(), buttons);
            // Only a confirm answered Yes is accepted; a No, and every alert, completes without
            // Accept.
            if (confirm && answer == IDYES) held->Accept();
            deferral->Complete();
        });
        if (!handed) deferral->Complete();
        return S_OK;
    }

    // --- the save dialog ------------------------------------------------------------------------
    // The system's own dialogs, modal over the window: a save dialog for one file, a folder picker for
    // several. Places outside the file system (a phone, a library) cannot be chosen. They open where the
    // user saved last in this run.
    std::optional<std::string> show_save_dialog(const SaveLocationRequest& request) {
        // Runs on the window's thread through post; with no window there is nothing to be modal
        // over.
        if (window_ == nullptr) return std::nullopt;
        const bool folder = request.kind == SaveLocationRequest::Kind::Folder;
        Ref<IFileDialog> dialog;
        // A folder is picked with an open dialog in pick-folders mode, a single file with a save
        // dialog.
        const HRESULT made =
            folder ? ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))
                   : ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()));
        if (FAILED(made) || !dialog) return std::nullopt;
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // FOS_NOCHANGEDIR leaves the process's current directory where it was; for a file,
        // FOS_OVERWRITEPROMPT asks before replacing an existing one.
        options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
        options |= folder ? FOS_PICKFOLDERS : FOS_OVERWRITEPROMPT;
        dialog->SetOptions(options);
        dialog->SetTitle(wide_from_utf8(request.title).c_str());
        if (!folder) dialog->SetFileName(wide_from_utf8(request.suggested_name).c_str());
        // The remembered folder is only a starting point; if it no longer parses, the dialog opens
        // where it chooses.
        if (!last_save_folder_.empty()) {
            Ref<IShellItem> start;
            if (SUCCEEDED(::SHCreateItemFromParsingName(last_save_folder_.c_str(), nullptr, IID_IShellItem,
                                                        reinterpret_cast<void**>(start.put()))))
                dialog->SetFolder(start.get());
        }
        if (FAILED(dialog->Show(window_))) return std::nullopt;  // cancelled, or the window went away
        Ref<IShellItem> chosen;
        LPWSTR path = nullptr;
        if (FAILED(dialog->GetResult(chosen.put())) || !chosen ||
            FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)))
            return std::nullopt;
        std::wstring wide = path;
        ::CoTaskMemFree(path);
        // For a file, everything before the last separator is remembered: C:\out\report.csv keeps
        // C:\out. A chosen folder is remembered whole.
        last_save_folder_ = folder ? wide : wide.substr(0, wide.find_last_of(L"\\/"));
        return utf8_from_wide(wide);
    }

    // --- loading -----------------------------------------------------------------------------------
    // Should anything but our page have come to show in the top frame anyway, our page is shown again.
    HRESULT on_loaded() {
        // When the top frame shows something may_load refuses, our page is loaded again and
        // loaded_ stays unset, so pending scripts wait for that navigation.
        LPWSTR raw = nullptr;
        view_->get_Source(&raw);
        if (!may_load(take_co_string(raw), FrameRole::Top)) {
            show_our_page();
            return S_OK;
        }
        loaded_ = true;
        run_pending_scripts();
        return S_OK;
    }

    // For tests: the body runs as an async function in the page; its result comes back through the page's
    // channel as a message of the bridge's "corvane-script" kind.
    void run_pending_scripts() {
        // The list is moved out so the loop works on its own copy; clear leaves the member a known
        // empty list for scripts queued later.
        auto scripts = std::move(pending_scripts_);
        pending_scripts_.clear();
        for (auto& [body, done] : scripts) {
            // Ids start at one and are never reused; each callback waits in script_results_ until
            // take_script_result finds its id.
            const std::uint64_t id = ++script_counter_;
            script_results_[id] = std::move(done);
            // Waits for the load event when the document is not complete yet, runs the body as the
            // async function's body so it may await and return, and posts corvane-script, the id
            // and the JSON result, each on its own line; with id 3 the message begins
            // corvane-script\n3\n followed by {"ok":true,"value":...}.
            const std::string script =
                "(async () => {\n"
                "if (document.readyState !== 'complete')"
                "  await new Promise((resolve) => addEventListener('load', resolve, {once: true}));\n" +
                body +
                "\n})().then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}))"
                ".then((result) => chrome.webview.postMessage('corvane-script\\n" +
                std::to_string(id) + "\\n' + JSON.stringify(result)));";
            // No completion handler: the result comes back only through the page's message.
            view_->ExecuteScript(wide_from_utf8(script).c_str(), nullptr);
        }
    }

    // Whether `text` is the result of one of our test scripts; if so it has been handed over.
    bool take_script_result(std::string_view text) {
        // Any text with this prefix counts as a script reply and never reaches the bridge, even
        // when its id is unknown or it lacks a second line.
        constexpr std::string_view kPrefix = "corvane-script\n";
        if (!text.starts_with(kPrefix)) return false;
        text.remove_prefix(kPrefix.size());
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return true;
        std::uint64_t id = 0;
        // The id is read as decimal digits up to the newline: corvane-script\n42\n{...} gives id
        // 42.
        for (char c : text.substr(0, end)) id = id * 10 + static_cast<std::uint64_t>(c - '0');
        auto pending = script_results_.find(id);
        if (pending == script_results_.end()) return true;
        // The entry is removed before done runs, so a second reply with the same id finds nothing.
        auto done = std::move(pending->second);
        script_results_.erase(pending);
        // Parsed with exceptions off; text that is not a JSON object, or one whose ok is missing
        // or false, ends as a failure, with the page's error text when it has one.
        Json result = Json::parse(text.substr(end + 1), nullptr, false);
        if (result.is_object() && result.value("ok", false))
            done(result.contains("value") ? result["value"] : Json());
        else
            done(fail(result.is_object() ? result.value("error", std::string("script failed"))
                                         : "script failed"));
        return true;
    }

    static std::string hresult_text(HRESULT result) {
        return windows::system_error_text(static_cast<std::uint32_t>(result));
    }

    HostConfiguration config_;
    HostCallbacks callbacks_;
    // Shared with every Posted and every reply callback, which may outlive the host and still
    // learn that it is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    HWND window_ = nullptr;                   // the window's thread only
    std::atomic<HWND> post_target_{nullptr};  // the same window, for posting from any thread
    Ref<ICoreWebView2Environment> environment_;
    Ref<ICoreWebView2Controller> controller_;
    Ref<ICoreWebView2> view_;
    // Set by the first navigation that ends on an address may_load accepts; from then on, scripts
    // run as soon as they are queued.
    bool loaded_ = false;
    bool running_ = false;
    // Empty until the first successful choice; kept for this run only.
    std::wstring last_save_folder_;
    // Script bodies with their callbacks, in the order they were asked for, until the page has
    // loaded.
    std::vector<std::pair<std::string, std::function<void(Result<Json>)>>> pending_scripts_;
    std::map<std::uint64_t, std::function<void(Result<Json>)>> script_results_;
    std::uint64_t script_counter_ = 0;
};

}  // namespace

// Sets up COM and DPI awareness on the calling thread, which becomes the window's thread, checks
// that a runtime is installed, then builds the host.
Result<std::unique_ptr<WebViewHost>> create_webview_host(HostConfiguration configuration,
                                                         HostCallbacks callbacks) {
    // The window's thread is a single-threaded apartment, as WebView2 and the shell's dialogs want.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE means COM was already set up on this thread in another mode; that is not
    // treated as a failure here.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
        return fail("COM could not be set up: " +
                    windows::system_error_text(static_cast<std::uint32_t>(com)));
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // No runtime, no window: say which piece is missing and where to get it.
    LPWSTR version = nullptr;
    // Only whether a version string comes back matters; the string itself is freed unread.
    const HRESULT found = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool installed = SUCCEEDED(found) && version != nullptr;
    ::CoTaskMemFree(version);
    if (!installed) return fail(std::string(config::kWindowsWebView2Missing));

    auto host = std::make_unique<WebView2Host>(std::move(configuration), std::move(callbacks));
    // A failed build destroys the host here, and its destructor closes whatever had been made.
    if (auto built = host->build(); !built) return std::unexpected(built.error());
    return std::unique_ptr<WebViewHost>(std::move(host));
}

}  // namespace corvane
