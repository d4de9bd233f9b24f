#include "headless_runner.h"

namespace corvane::cli {

HeadlessRunner::HeadlessRunner(Backend& backend, std::ostream& out, Calls calls)
    : backend_(backend), out_(out), calls_(calls) {
    // Events as {"event": "...", "payload": {...}}.
    backend_.set_event_output([this](std::string_view event, const Json& payload) {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        write_line(line);
    });
}

HeadlessRunner::~HeadlessRunner() {
    wait_idle();
    backend_.set_event_output(nullptr);
}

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

void HeadlessRunner::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // blank lines are ignored

    auto request = Backend::parse_request(line);
    if (!request) {
        Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        Json answer = Json::object();
        answer["id"] = parsed.is_object() && parsed.contains("id") ? parsed["id"] : Json();
        answer["error"] = request.error();
        write_line(answer);
        return;
    }
    Json id = request->id;
    std::string command = request->command;
    backend_.call(std::move(*request), [this, id = std::move(id), command = std::move(command)](CommandResult result) {
        Json answer = Json::object();
        answer["id"] = id;
        answer["cmd"] = command;
        if (result) answer["ok"] = std::move(*result);
        else answer["error"] = result.error();
        write_line(answer);
    });
    if (calls_ == Calls::InTurn) wait_idle();
}

void HeadlessRunner::wait_idle() { backend_.wait_idle(); }

}  // namespace corvane::cli
