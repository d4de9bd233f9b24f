#include "core/backend.h"

#include <memory>

#include "core/request_json.h"

namespace corvane {
namespace {

// The request's members, moved out of `message` (its arguments may carry the session token); whatever
// else it carried is wiped. Its "id" is taken first, so that a refusal can still name the request.
Result<Backend::Request> take_request(Json&& message, Json& id) {
    if (message.is_object()) {
        if (auto found = message.find("id"); found != message.end()) id = std::move(*found);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        wipe_json(message);
        return fail(std::string("The request must be a JSON object with a string \"cmd\""));
    }
    Backend::Request request;
    request.command = std::move(message["cmd"].get_ref<std::string&>());
    if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
    else request.args = Json::object();
    wipe_json(message);
    return request;
}

}  // namespace

Backend::Backend(const CommandTable& table) : table_(table) {}

Backend::~Backend() { wait_idle(); }

std::expected<Backend::Request, Backend::Refusal> Backend::parse_request(std::string_view text) {
    Json id;
    auto message = parse_request_json(text, &id);
    if (!message) return std::unexpected(Refusal{std::move(id), std::move(message.error())});
    auto request = take_request(std::move(*message), id);
    if (!request) return std::unexpected(Refusal{std::move(id), std::move(request.error())});
    request->id = std::move(id);
    return std::move(*request);
}

Result<Backend::Request> Backend::read_request(Json&& message) {
    Json id;
    auto request = take_request(std::move(message), id);
    if (request) request->id = std::move(id);
    return request;
}

void Backend::call(Request request, Reply reply) {
    {
        std::lock_guard lock(pending_mutex_);
        ++pending_;
    }
    auto finished = [this] {
        std::lock_guard lock(pending_mutex_);
        if (--pending_ == 0) idle_.notify_all();
    };
    // Shared with the task so that a task that never starts can still be answered here.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    auto deliver = [](Reply& to, CommandResult result) {
        try {
            to(std::move(result));
        } catch (...) {
            // A front end that cannot deliver its answer loses it; the back end goes on.
        }
    };
    // The arguments are shared with the task so that they are wiped whether or not it starts.
    auto args = std::make_shared<Json>(std::move(request.args));
    const bool started = runtime_.spawn([this, command = std::move(request.command), args, shared_reply, deliver,
                                         finished] {
        CommandContext context{runtime_, *this};
        CommandResult result = table_.call(context, command, *args);
        wipe_json(*args);
        deliver(*shared_reply, std::move(result));
        finished();
    });
    if (!started) {
        wipe_json(*args);
        deliver(*shared_reply, fail(std::string(kNoWorkerText)));
        finished();
    }
}

bool Backend::spawn(std::move_only_function<void()> task) { return runtime_.spawn(std::move(task)); }

void Backend::wait_idle() {
    std::unique_lock lock(pending_mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

void Backend::set_event_output(EventOutput output) {
    std::lock_guard lock(output_mutex_);
    output_ = std::move(output);
}

void Backend::emit(std::string_view event, const Json& payload) noexcept {
    try {
        std::lock_guard lock(output_mutex_);
        if (output_) output_(event, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped; the command that emitted it goes on.
    }
}

}  // namespace corvane
