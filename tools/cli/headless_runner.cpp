#include "cli/headless_runner.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/console.h"
#include "common/wipe.h"
#include "core/request_json.h"

namespace corvane::cli {
namespace {

// Adds to the line read so far. It grows by doubling, up to the longest line read at all, and the copy
// it outgrows is wiped before it is freed.
void append_wiping(std::string& line, std::string_view more) {
    const std::size_t needed = line.size() + more.size();
    if (needed > line.capacity()) {
        std::string larger;
        larger.reserve(std::min(std::max(needed, 2 * line.capacity()), kRequestSizeLimit));
        larger.append(line);
        wipe(line);
        line.swap(larger);
    }
    line.append(more);
}

// Done with the line read so far: wiped, and given back when it grew much beyond a block.
void drop_line(std::string& line, std::size_t block_size) {
    wipe(line);
    line.clear();
    if (line.capacity() > 4 * block_size) std::string().swap(line);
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

void HeadlessRunner::write_line(Json& line) noexcept {
    try {
        std::string text;
        {
            // The text grows as it is written out; the shorter copies it leaves behind are wiped.
            WipeFreedBlocks wipe_the_growing_text;
            text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        WipeOnExit text_wipe(text);
        std::lock_guard lock(out_mutex_);
        out_ << text << '\n';
        out_.flush();
    } catch (...) {
        // Output is best effort: a closed stdout must not take the runner down.
    }
    wipe_json(line);
}

void HeadlessRunner::refuse(Json id, std::string why) noexcept {
    try {
        Json answer = Json::object();
        answer["id"] = std::move(id);
        answer["error"] = std::move(why);
        write_line(answer);
    } catch (...) {
        // As write_line: best effort.
    }
}

void HeadlessRunner::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // blank lines are ignored

    auto request = Backend::parse_request(line);
    if (!request) return refuse(std::move(request.error().id), std::move(request.error().text));
    Json id = request->id;
    std::string command = request->command;
    backend_.call(std::move(*request), [this, id = std::move(id), command = std::move(command)](CommandResult result) {
        Json answer = Json::object();
        answer["id"] = id;
        answer["cmd"] = command;
        if (result) answer["ok"] = std::move(*result);
        else answer["error"] = std::move(result.error());
        write_line(answer);
    });
    if (calls_ == Calls::InTurn) wait_idle();
}

bool HeadlessRunner::serve(int fd, std::size_t block_size) {
    block_size = std::max<std::size_t>(block_size, 1);
    std::vector<char> block(block_size);
    std::string pending;     // the line read so far, when it began in an earlier block
    bool too_long = false;   // the line read so far is over the limit: the rest of it is dropped as it comes
    const auto wipe_block = [&block](std::size_t size) {
        wipe(std::span(reinterpret_cast<std::uint8_t*>(block.data()), size));
    };
    const auto refuse_too_long = [this] { refuse(Json(), std::string(kRequestTooLarge)); };
    for (;;) {
        const std::ptrdiff_t got = read_some(fd, block.data(), block.size());
        if (got < 0) {
            drop_line(pending, block_size);
            return false;
        }
        if (got == 0) break;
        std::string_view chunk(block.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            const std::string_view rest_of_line = chunk.substr(0, end);
            if (too_long || pending.size() + rest_of_line.size() > kRequestSizeLimit) {
                drop_line(pending, block_size);
                too_long = false;
                refuse_too_long();
            } else if (pending.empty()) {
                handle_line(rest_of_line);  // whole in this block: no copy
            } else {
                append_wiping(pending, rest_of_line);
                handle_line(pending);
                drop_line(pending, block_size);
            }
        }
        if (!too_long && pending.size() + chunk.size() > kRequestSizeLimit) {
            drop_line(pending, block_size);
            too_long = true;
        }
        if (!too_long) append_wiping(pending, chunk);
        wipe_block(static_cast<std::size_t>(got));
    }
    if (too_long) refuse_too_long();
    else if (!pending.empty()) handle_line(pending);
    drop_line(pending, block_size);
    return true;
}

void HeadlessRunner::wait_idle() { backend_.wait_idle(); }

}  // namespace corvane::cli
