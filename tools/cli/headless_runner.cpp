#include "cli/headless_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/request_json.h"

namespace corvane::cli {
namespace {

// The "id" at the top of a line that is no request, if it has one. Nothing deeper than a request may
// nest is kept (a line refused for its nesting must not be built here either).
Json top_level_id(std::string_view line) {
    const Json::parser_callback_t shallow = [](int depth, Json::parse_event_t, Json&) {
        return depth <= static_cast<int>(kRequestNestingLimit);
    };
    Json parsed = Json::parse(line, shallow, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return Json();
    auto id = parsed.find("id");
    return id != parsed.end() ? std::move(*id) : Json();
}

}  // namespace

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
        Json answer = Json::object();
        answer["id"] = top_level_id(line);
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

bool HeadlessRunner::serve(int fd, std::size_t block_size) {
    std::vector<char> block(std::max<std::size_t>(block_size, 1));
    std::string pending;  // the line read so far
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        std::string_view chunk(block.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            if (pending.empty()) {
                handle_line(chunk.substr(0, end));  // whole in this block: no copy
            } else {
                pending.append(chunk.substr(0, end));
                handle_line(pending);
                pending.clear();
            }
        }
        pending.append(chunk);
    }
    if (!pending.empty()) handle_line(pending);
    return true;
}

void HeadlessRunner::wait_idle() { backend_.wait_idle(); }

}  // namespace corvane::cli
