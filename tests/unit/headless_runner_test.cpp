#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "cli/headless_runner.h"
#include "main/command_table.h"
#include "unit/test_support.h"

namespace corvane::cli {
namespace {

std::vector<Json> lines_of(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

struct Runner : ::testing::Test {
    testing::CalculatorBench bench;
    CommandTable table = build_command_table({bench.bus, bench.auth});
    std::ostringstream out;

    // `one_at_a_time`: each request is answered before the next starts. Two commands that open the
    // calculator at once collide on the interface claim (the second finds it busy), as two programs would.
    std::vector<Json> run(std::initializer_list<std::string> requests, bool one_at_a_time = false) {
        {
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

TEST_F(Runner, AnswersEachRequestWithItsIdAndCommand) {
    auto lines = run({
        R"({"id": 1, "cmd": "detect_calculator", "args": {}})",
        R"({"id": "two", "cmd": "get_calculator_id"})",
        R"({"id": 3, "cmd": "install_everything", "args": {"appId": "cas"}})",
    }, true);
    ASSERT_EQ(lines.size(), 3u);
    auto by_id = [&](const Json& id) {
        return *std::find_if(lines.begin(), lines.end(), [&](const Json& l) { return l["id"] == id; });
    };
    EXPECT_EQ(by_id(1).dump(),
              R"({"id":1,"cmd":"detect_calculator","ok":{"connected":true,"model":"TI-84 Plus CE",)"
              R"("calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"}})");
    EXPECT_EQ(by_id("two").dump(), R"({"id":"two","cmd":"get_calculator_id","ok":"0A1B2C3D4E"})");
    EXPECT_EQ(by_id(3).dump(), R"({"id":3,"cmd":"install_everything","error":"Unknown command \"install_everything\""})");
    EXPECT_TRUE(bench.all_released());
}

TEST_F(Runner, ServesLinesReadInBlocksWhateverTheirSplit) {
    // Lines split across blocks, a blank line, a CR before the line feed, and a last line without one.
    const std::string input = "{\"id\":1,\"cmd\":\"get_calculator_id\"}\n\n{\"id\":2,\"cmd\":\"nope\"}\r\n"
                              "{\"id\":3,\"cmd\":\"get_calculator_id\"}";
    for (std::size_t block : {1u, 3u, 7u, 1u << 16}) {
        out.str("");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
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
        EXPECT_EQ(lines[1]["id"], 2) << block;
        EXPECT_EQ(lines[2]["id"], 3) << block;
    }
}

TEST_F(Runner, BadLinesGetAnErrorAndTheRunnerGoesOn) {
    auto lines = run({
        "this is not json",
        "",
        R"([1, 2])",
        R"({"id": 7, "cmd": 5})",
        R"({"id": 8})",
        R"({"id": 9, "cmd": "get_calculator_id", "args": "x"})",
        // Nested far too deep (once a stack overflow): refused without being built, and the runner goes on.
        R"({"id": 11, "cmd": "send_file", "args": {"a": )" + std::string(100000, '[') + std::string(100000, ']') + "}}",
        R"({"id": 10, "cmd": "get_calculator_id"})",
    });
    ASSERT_EQ(lines.size(), 7u);  // the blank line is skipped
    EXPECT_EQ(lines[0].dump(), R"({"id":null,"error":"The request is not valid JSON"})");
    EXPECT_EQ(lines[1].dump(), R"({"id":null,"error":"The request must be a JSON object with a string \"cmd\""})");
    EXPECT_EQ(lines[2].dump(), R"({"id":7,"error":"The request must be a JSON object with a string \"cmd\""})");
    EXPECT_EQ(lines[3].dump(), R"({"id":8,"error":"The request must be a JSON object with a string \"cmd\""})");
    const std::string too_deep = R"({"id":11,"error":"The request is nested more than 64 levels deep"})";
    auto deep = std::find_if(lines.begin(), lines.end(), [&](const Json& l) { return l.dump() == too_deep; });
    ASSERT_NE(deep, lines.end());
    lines.erase(deep);
    std::vector<std::string> rest{lines[4].dump(), lines[5].dump()};
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest[0], R"({"id":10,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"})");
    EXPECT_EQ(rest[1],
              R"({"id":9,"cmd":"get_calculator_id","error":"Command get_calculator_id: the arguments must be a JSON object"})");
}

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
