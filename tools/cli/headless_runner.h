#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/backend.h"

namespace corvane::cli {

// Serves the back end without a window. Each request line, {"id": 1, "cmd": "...", "args": {...}},
// runs as its own task; every answer and every event is written as one JSON line, whole, to `out`.
// By default a request starts after the previous one has answered, so a script's `login` is in force
// for the `transfer_app` below it; with Calls::Overlap each starts as it arrives, as the page's calls do.
class HeadlessRunner {
public:
    enum class Calls { InTurn, Overlap };

    HeadlessRunner(Backend& backend, std::ostream& out, Calls calls = Calls::InTurn);
    ~HeadlessRunner();
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    // Handles one request: returns when it has answered (in turn), or at once (overlapping). A line over
    // kRequestSizeLimit is refused unread.
    void handle_line(std::string_view line);
    // Reads request lines from `fd` (a block at a time) until its end, handling each line as it
    // completes; a last line without its line feed counts too. A line over kRequestSizeLimit is answered
    // with an error once it ends, its bytes dropped as they come. What was read is wiped once handled (a
    // request may carry the session token). False when reading failed.
    bool serve(int fd, std::size_t block_size = 64 * 1024);
    // Waits until every request started so far has been answered.
    void wait_idle();

private:
    // Writes the line and wipes it, and the text it was written from (an answer may carry the token).
    void write_line(Json& line) noexcept;
    void refuse(Json id, std::string why) noexcept;

    Backend& backend_;
    std::ostream& out_;
    Calls calls_;
    std::mutex out_mutex_;
};

}  // namespace corvane::cli
