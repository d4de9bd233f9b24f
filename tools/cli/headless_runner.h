#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "common/json.h"
#include "core/backend.h"

namespace corvane::cli {

// Serves the back end without a window. Each request line, {"id": 1, "cmd": "...", "args": {...}},
// runs as its own task, so calls overlap as the page's do; every answer and every event is written as
// one JSON line, whole, to `out`.
class HeadlessRunner {
public:
    HeadlessRunner(Backend& backend, std::ostream& out);
    ~HeadlessRunner();
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    // Starts one request; returns at once.
    void handle_line(std::string_view line);
    // Waits until every request started so far has been answered.
    void wait_idle();

private:
    void write_line(const Json& line) noexcept;

    Backend& backend_;
    std::ostream& out_;
    std::mutex out_mutex_;
};

}  // namespace corvane::cli
