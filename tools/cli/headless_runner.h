#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string_view>

#include "auth/auth_state.h"
#include "common/events.h"
#include "main/command_surface.h"
#include "main/http_client.h"
#include "main/runtime.h"

namespace corvane::cli {

// Serves the command table without a window. Each request line, {"id": 1, "cmd": "...", "args": {...}},
// runs as its own task, so calls overlap as the page's do; every answer and every event is written as
// one JSON line, whole, to `out`.
class HeadlessRunner final : public EventSink {
public:
    // `trust`: whom the HTTPS clients trust besides the built-in roots (the runner's --ca-file).
    HeadlessRunner(const CommandTable& table, usb::UsbBackend& usb, std::ostream& out,
                   http::TrustSettings trust = {});
    ~HeadlessRunner() override;

    // Starts one request; returns at once.
    void handle_line(std::string_view line);
    // Waits until every request started so far has been answered.
    void wait_idle();

    // EventSink: {"event": "...", "payload": {...}}.
    void emit(std::string_view event, const Json& payload) noexcept override;

private:
    void write_line(const Json& line) noexcept;

    const CommandTable& table_;
    usb::UsbBackend& usb_;
    http::TrustSettings trust_;
    auth::AuthState auth_;  // created empty, like the window's
    Timings timings_;
    std::ostream& out_;
    std::mutex out_mutex_;

    std::mutex pending_mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;

    Runtime runtime_;  // last: its tasks use everything above, so it stops first
};

}  // namespace corvane::cli
