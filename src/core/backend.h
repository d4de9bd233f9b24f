#pragma once

// The back end that every front end shares, the window's page and the headless runner alike: it reads
// a request, runs the call as its own task on the runtime, hands the answer to the front end's reply,
// and delivers events to whatever output the front end attached.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/command_surface.h"
#include "core/events.h"
#include "core/runtime.h"

namespace corvane {

// The answer to a call that could not start because no task thread was available.
inline constexpr std::string_view kNoWorkerText = "The command could not be started: no worker thread is available";

class Backend final : public EventSink {
public:
    // One call: {"id": any (optional), "cmd": "name", "args": {...} (optional)}.
    struct Request {
        Json id;  // null when the request had none
        std::string command;
        Json args;  // an empty object when the request had none
    };
    using Reply = std::function<void(CommandResult)>;
    using EventOutput = std::function<void(std::string_view event, const Json& payload)>;

    explicit Backend(const CommandTable& table);
    // Waits for the calls still running (their replies are still given).
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // A request text that is no request: why, and its top-level "id" when the reading found it whole
    // (null otherwise), for an answer that names the request.
    struct Refusal {
        Json id;
        std::string text;
    };
    // Reads a request from its JSON text in one pass, or says why it is none: the refusals of
    // parse_request_json (too large, a NUL byte, not valid JSON, nested too deep), or "The request must be
    // a JSON object with a string \"cmd\"".
    static std::expected<Request, Refusal> parse_request(std::string_view text);
    // Takes the request's members out of `message` (moved, not copied: its arguments may carry the
    // session token).
    static Result<Request> read_request(Json&& message);

    // Starts the call as its own task and returns at once; `reply` receives the answer, once, on the
    // task's thread, or at once on the caller's with kNoWorkerText when no task thread could be started.
    // The request's arguments are wiped once the command has answered.
    void call(Request request, Reply reply);
    // Other work of a front end (a page's fetch) as a task of its own; false (the task dropped) when no
    // task thread could be started.
    [[nodiscard]] bool spawn(std::move_only_function<void()> task);
    // Waits until every call started so far has answered.
    void wait_idle();

    // From now on events go to `output`; without one they are dropped. Any thread.
    void set_event_output(EventOutput output);
    // EventSink: never fails.
    void emit(std::string_view event, const Json& payload) noexcept override;

private:
    const CommandTable& table_;
    std::mutex output_mutex_;
    EventOutput output_;
    std::mutex pending_mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;
    Runtime runtime_;  // last: its tasks use everything above, so it stops first
};

}  // namespace corvane
