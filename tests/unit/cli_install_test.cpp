// A whole installation through the headless runner program: the stand-in API server on loopback, the
// simulated calculator, and the event lines the runner prints on the way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "api_standin.h"
#include "child_process.h"
#include "common/hex.h"
#include "common/json.h"

namespace corvane {
namespace {

struct Event {
    std::string stage;
    double progress;
    std::string message;
};

struct CliInstall : ::testing::Test {
    testing::ApiStandIn standin;
    std::string ca_file = ::testing::TempDir() + "/corvane-cli-install-authority.pem";

    void SetUp() override {
        setenv("CLERK_PUBLISHABLE_KEY", standin.publishable_key().c_str(), 1);
        setenv("CORVANE_API_URL", standin.base_url().c_str(), 1);
        std::ofstream(ca_file) << standin.ca_pem();
    }
    void TearDown() override {
        unsetenv("CLERK_PUBLISHABLE_KEY");
        unsetenv("CORVANE_API_URL");
    }

    // Sends one request and collects the event lines until its answer.
    Json call(testing::Child& cli, const Json& request, std::vector<Event>& events) {
        cli.send(request.dump());
        for (;;) {
            std::string line = cli.read_line();
            if (line.empty()) return Json("no answer");
            Json j = Json::parse(line);
            if (j.contains("event")) {
                const Json& p = j["payload"];
                EXPECT_EQ(j["event"], "transfer-progress");
                EXPECT_EQ(p.dump().substr(0, 9), R"({"stage":)");  // key order: stage, progress, message
                events.push_back({p["stage"], p["progress"], p["message"]});
                continue;
            }
            EXPECT_EQ(j["id"], request["id"]);
            return j;
        }
    }
};

std::vector<std::uint8_t> bytes(std::size_t n, int seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
    return out;
}

TEST_F(CliInstall, OneFileAndThreeFiles) {
    standin.add_app("cas-one", {{"CASPRGM", bytes(3000, 1)}});
    standin.add_app("cas-three", {{"CAS1", bytes(1000, 2)}, {"CAS2", bytes(0, 3)}, {"CAS3", bytes(3000, 4)}});
    testing::Child cli({CORVANE_CLI_PATH, "--simulate", "--ca-file=" + ca_file});
    std::vector<Event> events;
    Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
    ASSERT_TRUE(login.contains("ok")) << login.dump();

    Json answer = call(cli, {{"id", 2}, {"cmd", "transfer_app"}, {"args", {{"appId", "cas-one"}}}}, events);
    EXPECT_EQ(answer.dump(), R"({"id":2,"cmd":"transfer_app","ok":null})");
    const std::vector<Event> expected = {
        {"connecting", 0.02, "Connecting to calculator..."},
        {"downloading", 0.1, "Downloading app from server..."},
        {"verifying", 0.3, "Verifying file integrity..."},
        {"transferring", 0.35, "Starting USB transfer to calculator..."},
        {"preparing", 0.35, "Preparing file transfer..."},
        {"handshake", 0.35 + 0.05 * 0.65, "Waiting for the calculator to accept the transfer..."},
        {"handshake", 0.35 + 0.10 * 0.65, "Calculator accepted the transfer"},
        {"transferring", 0.35 + (0.1 + 0.8 * 1018.0 / 3000) * 0.65, "Sending CASPRGM (0 of 2 KB)..."},
        {"transferring", 0.35 + (0.1 + 0.8 * 2042.0 / 3000) * 0.65, "Sending CASPRGM (1 of 2 KB)..."},
        {"transferring", 0.35 + 0.9 * 0.65, "Sending CASPRGM (2 of 2 KB)..."},
        {"finalizing", 0.35 + 0.95 * 0.65, "Finalizing transfer..."},
        {"complete", 1.0, "Transfer complete!"},
        {"complete", 1.0, "Transfer complete!"},
    };
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].stage, expected[i].stage) << i;
        EXPECT_NEAR(events[i].progress, expected[i].progress, 1e-12) << i;
        EXPECT_EQ(events[i].message, expected[i].message) << i;
    }

    events.clear();
    answer = call(cli, {{"id", 3}, {"cmd", "transfer_app"}, {"args", {{"appId", "cas-three"}}}}, events);
    EXPECT_EQ(answer.dump(), R"({"id":3,"cmd":"transfer_app","ok":null})");
    std::vector<std::string> outline;
    for (const Event& e : events)
        if (!e.message.starts_with("Sending ")) outline.push_back(e.stage);
    EXPECT_EQ(outline, (std::vector<std::string>{"connecting", "downloading", "verifying", "transferring",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "complete"}));
    EXPECT_EQ(events[3].message, "Starting USB transfer of 3 files to calculator...");
    std::vector<double> starts;
    for (const Event& e : events)
        if (e.stage == "preparing") starts.push_back(e.progress);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[1], 0.5125, 1e-12);
    EXPECT_NEAR(starts[2], 0.5125, 1e-12);

    events.clear();
    answer = call(cli, {{"id", 4}, {"cmd", "transfer_app"}, {"args", {{"appId", "no-such-app"}}}}, events);
    EXPECT_EQ(answer["error"], R"(Download failed (404 Not Found): {"error":"App not found"})");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "error");
    EXPECT_EQ(events.back().message, answer["error"]);

    events.clear();
    answer = call(cli, {{"id", 5}, {"cmd", "send_file"}, {"args", {{"name", "NOTES"}, {"data", {1, 2, 3}}}}}, events);
    EXPECT_EQ(answer.dump(), R"({"id":5,"cmd":"send_file","ok":null})");
    EXPECT_EQ(events.back().stage, "complete");
}

TEST_F(CliInstall, RequestsPipedTogetherRunInTurn) {
    // A script's lines arrive at once: the installation must start only after the sign-in has answered.
    standin.add_app("cas-one", {{"CASPRGM", bytes(3000, 1)}});
    testing::Child cli({CORVANE_CLI_PATH, "--simulate", "--ca-file=" + ca_file});
    cli.send(Json{{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}.dump());
    cli.send(R"({"id": 2, "cmd": "transfer_app", "args": {"appId": "cas-one"}})");
    cli.close_input();
    std::vector<std::string> answers;
    for (std::string line = cli.read_line(); !line.empty(); line = cli.read_line())
        if (Json j = Json::parse(line); !j.contains("event")) answers.push_back(j.dump());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].starts_with(R"({"id":1,"cmd":"login","ok":)")) << answers[0];
    EXPECT_EQ(answers[1], R"({"id":2,"cmd":"transfer_app","ok":null})");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(CliInstall, SendFileDeliversAVariableFileUnchanged) {
    // A protected program, archived: one entry with a 13-byte header, then the checksum.
    const std::vector<std::uint8_t> data = bytes(300, 9);
    std::vector<std::uint8_t> file = {'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0x00};
    file.resize(53, 0);
    const std::size_t entry_length = 2 + 13 + 2 + data.size();
    file.insert(file.end(), {static_cast<std::uint8_t>(entry_length), static_cast<std::uint8_t>(entry_length >> 8)});
    file.insert(file.end(), {13, 0, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8),
                             0x06, 'P', 'R', 'G', 'M', 0, 0, 0, 0, 0x00, 0x80,
                             static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)});
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), {0x34, 0x12});

    const std::string received = ::testing::TempDir() + "/corvane-cli-received.json";
    std::vector<Event> events;
    {
        testing::Child cli({CORVANE_CLI_PATH, "--simulate", "--received=" + received, "--ca-file=" + ca_file});
        Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
        ASSERT_TRUE(login.contains("ok")) << login.dump();
        Json answer = call(cli, {{"id", 2}, {"cmd", "send_file"}, {"args", {{"name", "PRGM"}, {"data", file}}}}, events);
        EXPECT_EQ(answer.dump(), R"({"id":2,"cmd":"send_file","ok":null})");
        cli.close_input();
        EXPECT_EQ(cli.read_line(), "");  // the runner has ended and written its report
    }
    std::ifstream in(received);
    Json report = Json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    ASSERT_EQ(report["contents"].size(), 1u) << report.dump();
    EXPECT_EQ(report["contents"][0], hex_bytes_upper(file));
    ASSERT_EQ(report["requests"].size(), 1u);
    EXPECT_EQ(report["requests"][0]["name"], hex_bytes_upper(std::vector<std::uint8_t>{'P', 'R', 'G', 'M'}));
    EXPECT_EQ(report["requests"][0]["size"], file.size());
    EXPECT_EQ(report["requests"][0]["type"], 0x06);
    EXPECT_EQ(report["requests"][0]["archived"], true);
}

}  // namespace
}  // namespace corvane
