/*
 * Drives HeadlessRunner, which takes newline-delimited JSON requests, one line at a time through
 * handle_line or from a file descriptor through serve. It passes each request to a Backend built
 * over the command table of a simulated calculator bench, and writes every answer and event as one
 * JSON line to a stream. The tests parse that stream back line by line and compare whole dumps,
 * which pins down field order and spelling. Answers may arrive out of request order, so they are
 * looked up by id. Bad input (invalid JSON, nesting past the limit, NUL bytes, oversized lines)
 * gets an error answer, and the lines after it are still served.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <sstream>
#include <thread>

#include "cli/headless_runner.h"
#include "core/request_json.h"
#include "main/command_table.h"
#include "unit/test_support.h"
#include "unit/test_platform.h"

namespace corvane::cli {
namespace {

// Parses each output line as its own JSON value. A last line without a line feed is still taken by
// getline.
std::vector<Json> lines_of(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

// The bench and the command table live for the whole test, so several runs within one test share
// the same simulated calculator. `out` keeps growing unless a test clears it.
struct Runner : ::testing::Test {
    testing::CalculatorBench bench;
    CommandTable table = build_command_table({bench.bus, bench.auth});
    std::ostringstream out;

    // `one_at_a_time`: each request is answered before the next starts. Two commands that open the
    // calculator at once collide on the interface claim (the second finds it busy), as two programs would.
    std::vector<Json> run(std::initializer_list<std::string> requests, bool one_at_a_time = false) {
        {
            // The backend and runner are destroyed at the end of this scope, after wait_idle, and
            // only then is the output read.
            Backend backend(table);
            HeadlessRunner runner(backend, out);
            for (const std::string& r : requests) {
                runner.handle_line(r);
                if (one_at_a_time) runner.wait_idle();
            }
            runner.wait_idle();
        }
        return lines_of(out.str());
    }
};

// Each request is answered before the next starts. An unknown command still echoes its id and cmd,
// with an error in place of "ok".
TEST_F(Runner, AnswersEachRequestWithItsIdAndCommand) {
    auto lines = run({
        R"({"id": 1, "cmd": "detect_calculator", "args": {}})",
        R"({"id": "two", "cmd": "get_calculator_id"})",
        R"({"id": 3, "cmd": "install_everything", "args": {"appId": "cas"}})",
    }, true);
    ASSERT_EQ(lines.size(), 3u);
    // Finds the answer whose id matches, string or number, whatever position it came out in.
    auto by_id = [&](const Json& id) {
        return *std::find_if(lines.begin(), lines.end(), [&](const Json& l) { return l["id"] == id; });
    };
    EXPECT_EQ(by_id(1).dump(),
              R"({"id":1,"cmd":"detect_calculator","ok":{"connected":true,"model":"TI-84 Plus CE",)"
              R"("calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"}})");
    EXPECT_EQ(by_id("two").dump(), R"({"id":"two","cmd":"get_calculator_id","ok":"0A1B2C3D4E"})");
    EXPECT_EQ(by_id(3).dump(), R"({"id":3,"cmd":"install_everything","error":"Unknown command \"install_everything\""})");
    // After three commands the bench must report everything released.
    EXPECT_TRUE(bench.all_released());
}

TEST_F(Runner, ServesLinesReadInBlocksWhateverTheirSplit) {
    // Lines split across blocks, a blank line, a CR before the line feed, and a last line without one.
    const std::string input = "{\"id\":1,\"cmd\":\"get_calculator_id\"}\n\n{\"id\":2,\"cmd\":\"nope\"}\r\n"
                              "{\"id\":3,\"cmd\":\"get_calculator_id\"}";
    // Block sizes of 1, 3 and 7 bytes split lines, the CR and the blank line at every point. 65536
    // reads the whole input in one go.
    for (std::size_t block : {1u, 3u, 7u, 1u << 16}) {
        out.str("");
        int fds[2];
        ASSERT_TRUE(testing::make_pipe(fds));
        // The whole input is written before serve starts. Closing the write end gives serve its
        // end of file, so it returns once the input is used up.
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        {
            Backend backend(table);
            HeadlessRunner runner(backend, out);
            EXPECT_TRUE(runner.serve(fds[0], block));
        }
        close(fds[0]);
        auto lines = lines_of(out.str());
        ASSERT_EQ(lines.size(), 3u) << block;
        EXPECT_EQ(lines[0].dump(), R"({"id":1,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"})") << block;
        // Request 2 names no known command, but it must still be answered in its place, between 1
        // and 3.
        EXPECT_EQ(lines[1]["id"], 2) << block;
        EXPECT_EQ(lines[2]["id"], 3) << block;
    }
}

// The same runner handles every case in turn, so each bad line must leave it able to serve the
// next. The last case proves that. The output is read straight after each handle_line, with no
// wait_idle.
TEST_F(Runner, BadLinesGetAnErrorWithTheIdWhenItWasReadWholeAndTheRunnerGoesOn) {
    using namespace std::string_literals;
    // 100000 levels, far past the 64 allowed. In the first such case the id comes before the
    // nesting and is echoed (11). In the second it comes after, so the answer's id is null,
    // because reading stops at the limit.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {"this is not json", R"({"id":null,"error":"The request is not valid JSON"})"},
        {R"([1, 2])", R"({"id":null,"error":"The request must be a JSON object with a string \"cmd\""})"},
        {R"({"id": 7, "cmd": 5})", R"({"id":7,"error":"The request must be a JSON object with a string \"cmd\""})"},
        {R"({"id": 8})", R"({"id":8,"error":"The request must be a JSON object with a string \"cmd\""})"},
        {R"({"id": 9, "cmd": "get_calculator_id", "args": "x"})",
         R"({"id":9,"cmd":"get_calculator_id","error":"Command get_calculator_id: the arguments must be a JSON object"})"},
        // Broken after its id: the one reading that found it broken found the id too.
        {R"({"id": {"n": [1, 2]}, "cmd": "get_calculator_id", )",
         R"({"id":{"n":[1,2]},"error":"The request is not valid JSON"})"},
        {R"({"id": [1, 2, )", R"({"id":null,"error":"The request is not valid JSON"})"},  // the id itself cut
        // Nested far too deep (once a stack overflow): refused without being built, and without reading on
        // to an id behind the nesting.
        {R"({"id": 11, "cmd": "send_file", "args": {"a": )" + deep + "}}",
         R"({"id":11,"error":"The request is nested more than 64 levels deep"})"},
        {R"({"cmd": "send_file", "args": {"a": )" + deep + R"(}, "id": 12})",
         R"({"id":null,"error":"The request is nested more than 64 levels deep"})"},
        // A NUL byte does not end the line (the request before it would be served).
        {"{\"id\": 13, \"cmd\": \"get_calculator_id\"}\0 and more"s,
         R"({"id":null,"error":"The request contains a NUL byte"})"},
        {"{\"id\": 14, \"cmd\": \"get_cal\0culator_id\"}"s,
         R"({"id":null,"error":"The request contains a NUL byte"})"},
        {R"({"id": 10, "cmd": "get_calculator_id"})", R"({"id":10,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"})"},
    };
    Backend backend(table);
    HeadlessRunner runner(backend, out);
    // A blank line produces no output at all.
    runner.handle_line("");  // blank lines are skipped
    EXPECT_EQ(out.str(), "");
    for (const Case& c : cases) {
        out.str("");
        runner.handle_line(c.line);
        // The line is cut to 60 characters in the failure message, since the nested cases run to
        // 200000 characters.
        EXPECT_EQ(out.str(), c.answer + "\n") << c.line.substr(0, 60);
    }
}

TEST_F(Runner, ALineOverTheLimitIsAnsweredUnreadAndTheNextOneIsServed) {
    // Lines of kRequestSizeLimit bytes and one more, written in pieces: the runner reads them in blocks.
    const std::string filler(std::size_t{1} << 20, 'x');
    // A deque, because push_back does not move its elements, so the string_views taken into
    // earlier heads stay valid.
    std::deque<std::string> heads;
    // Appends the pieces of one request line of exactly `size` bytes: head, 1 MiB filler pieces, a
    // shorter remainder, then the two closing bytes `"}`. For size = kRequestSizeLimit + 1 and a
    // head of h bytes, the filler totals kRequestSizeLimit + 1 − h − 2.
    auto line_of = [&](std::size_t size, int id, std::vector<std::string_view>& into) {
        heads.push_back(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_calculator_id","pad":")");
        std::size_t left = size - heads.back().size() - 2;
        into.push_back(heads.back());
        for (; left >= filler.size(); left -= filler.size()) into.push_back(filler);
        into.push_back(std::string_view(filler).substr(0, left));
        into.push_back(R"("})");
    };
    std::vector<std::string_view> input;
    // One byte over the limit is refused unread, so its id is lost. The line of exactly the limit
    // is served as request 2.
    line_of(kRequestSizeLimit + 1, 1, input);
    input.push_back("\n");
    line_of(kRequestSizeLimit, 2, input);
    input.push_back("\n{\"id\":3,\"cmd\":\"get_calculator_id\"}\n");
    line_of(kRequestSizeLimit + 1, 4, input);  // the last line, without its line feed

    int fds[2];
    ASSERT_TRUE(testing::make_pipe(fds));
    // A separate writer, because tens of MiB cannot be written to the pipe before anyone reads it.
    // The inner loop resends the rest after partial writes, and a failed write gives up on that
    // piece.
    std::thread writer([&] {
        for (std::string_view piece : input) {
            while (!piece.empty()) {
                const ssize_t n = write(fds[1], piece.data(), piece.size());
                if (n <= 0) break;
                piece.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        close(fds[1]);
    });
    {
        Backend backend(table);
        HeadlessRunner runner(backend, out);
        EXPECT_TRUE(runner.serve(fds[0]));
    }
    writer.join();
    close(fds[0]);
    // The refusal carries a null id, since the line was not parsed. Both oversized lines get this
    // answer, including the last one, which has no line feed.
    const std::string too_large = R"({"id":null,"error":"The request is larger than the 64 MiB allowed"})";
    auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].dump(), too_large);
    EXPECT_EQ(lines[1].dump(), R"({"id":2,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"})");
    EXPECT_EQ(lines[2].dump(), R"({"id":3,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"})");
    EXPECT_EQ(lines[3].dump(), too_large);
}

// report_progress on the backend writes one event line. The output is read once the runner and
// backend are gone.
TEST_F(Runner, EventsAreWrittenAsWholeLines) {
    {
        Backend backend(table);
        HeadlessRunner runner(backend, out);
        report_progress(&backend, "preparing", 0.0, "Preparing file transfer...");
    }
    EXPECT_EQ(out.str(),
              R"({"event":"transfer-progress","payload":{"stage":"preparing","progress":0.0,"message":"Preparing file transfer..."}})"
              "\n");
}

}  // namespace
}  // namespace corvane::cli
