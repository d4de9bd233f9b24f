#include "headless_runner.h"

#include "auth/jwks.h"
#include "auth/session_token.h"

namespace corvane::cli {

HeadlessRunner::HeadlessRunner(const CommandTable& table, usb::UsbBackend& usb, std::ostream& out,
                               http::TrustSettings trust)
    : table_(table), usb_(usb), trust_(std::move(trust)), out_(out) {}

HeadlessRunner::~HeadlessRunner() { wait_idle(); }

void HeadlessRunner::write_line(const Json& line) noexcept {
    try {
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(out_mutex_);
        out_ << text << '\n';
        out_.flush();
    } catch (...) {
        // Output is best effort: a closed stdout must not take the runner down.
    }
}

void HeadlessRunner::emit(std::string_view event, const Json& payload) noexcept {
    try {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        write_line(line);
    } catch (...) {
    }
}

void HeadlessRunner::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // blank lines are ignored

    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        Json answer = Json::object();
        answer["id"] = request.is_object() && request.contains("id") ? request["id"] : Json();
        answer["error"] = request.is_discarded() ? "The request is not valid JSON"
                                                 : "The request must be a JSON object with a string \"cmd\"";
        write_line(answer);
        return;
    }

    {
        std::lock_guard lock(pending_mutex_);
        ++pending_;
    }
    runtime_.spawn([this, request = std::move(request)] {
        const std::string command = request["cmd"].get<std::string>();
        Json args = request.contains("args") ? request["args"] : Json::object();
        CommandContext context{runtime_, *this, auth_, usb_, trust_, auth::JwksCache::process(), auth::system_unix_now,
                               timings_};
        CommandResult result = table_.call(context, command, args);

        Json answer = Json::object();
        answer["id"] = request.contains("id") ? request["id"] : Json();
        answer["cmd"] = command;
        if (result) answer["ok"] = std::move(*result);
        else answer["error"] = result.error();
        write_line(answer);

        std::lock_guard lock(pending_mutex_);
        if (--pending_ == 0) idle_.notify_all();
    });
}

void HeadlessRunner::wait_idle() {
    std::unique_lock lock(pending_mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace corvane::cli
