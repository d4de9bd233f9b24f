// A whole installation through the headless runner program: the stand-in API server on loopback, the
// simulated calculator, and the event lines the runner prints on the way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <fstream>

#include "support/api_standin.h"
#include "unit/calculator_file.h"
#include "unit/child_process.h"
#include "common/base64.h"
#include "common/hex.h"
#include "common/json.h"

namespace corvane {
namespace {

// One transfer-progress payload as the runner prints it: the stage name, the overall fraction done
// and the text shown to the user.
struct Event {
    std::string stage;
    double progress;
    std::string message;
};

struct CliInstall : ::testing::Test {
    testing::ApiStandIn standin;
    // A file of this process's own: ctest runs each case as a process, two of them at once.
    std::string ca_file = ::testing::TempDir() + "/corvane-cli-install-authority-" + std::to_string(::getpid()) + ".pem";

    // This must run before any Child is made, because Child hands the current environ to
    // posix_spawn, so a runner started earlier would not see these variables. The third argument 1
    // overwrites values left from earlier.
    void SetUp() override {
        setenv("CLERK_PUBLISHABLE_KEY", standin.publishable_key().c_str(), 1);
        setenv("CORVANE_API_URL", standin.base_url().c_str(), 1);
        std::ofstream(ca_file) << standin.ca_pem();
    }
    // Removes the PEM file and the variables so nothing of this case's server outlasts it.
    void TearDown() override {
        std::remove(ca_file.c_str());
        unsetenv("CLERK_PUBLISHABLE_KEY");
        unsetenv("CORVANE_API_URL");
    }

    // Sends one request and collects the event lines until its answer.
    Json call(testing::Child& cli, const Json& request, std::vector<Event>& events) {
        // Event lines are checked and collected, and the first line without "event" is the answer.
        // An empty line means the runner ended its output or said nothing for 20 s, and the JSON
        // string "no answer" then makes the caller's checks fail instead of waiting forever.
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
            // Requests go one at a time, so a differing id means the answer belongs to some other
            // request.
            EXPECT_EQ(j["id"], request["id"]);
            return j;
        }
    }
};

// Decodes strict base64 (standard alphabet, padding required). On a decoding failure it returns an
// empty vector, so the size check that follows fails cleanly.
std::vector<std::uint8_t> base64_bytes(const std::string& text) {
    auto decoded = base64_decode(text, Base64Alphabet::Standard, Base64Padding::Required);
    return decoded ? *decoded : std::vector<std::uint8_t>{};
}

// Byte i is (i·7 + seed) mod 256, so seed 1 gives 1, 8, 15, … and n = 0 gives an empty payload, as
// CAS2 uses below.
std::vector<std::uint8_t> bytes(std::size_t n, int seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
    return out;
}

// The runner simulates the calculator. Sign-in comes first, because the installs after it need the
// token.
TEST_F(CliInstall, OneFileAndThreeFiles) {
    standin.add_app("cas-one", {{"CASPRGM", bytes(3000, 1)}});
    standin.add_app("cas-three", {{"CAS1", bytes(1000, 2)}, {"CAS2", bytes(0, 3)}, {"CAS3", bytes(3000, 4)}});
    testing::Child cli({CORVANE_CLI_PATH, "--simulate", "--ca-file=" + ca_file});
    std::vector<Event> events;
    Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
    ASSERT_TRUE(login.contains("ok")) << login.dump();

    Json answer = call(cli, {{"id", 2}, {"cmd", "transfer_app"}, {"args", {{"appId", "cas-one"}}}}, events);
    EXPECT_EQ(answer.dump(), R"({"id":2,"cmd":"transfer_app","ok":null})");
    // Transfer events map the inner fraction onto 0.35–1.0 as 0.35 + f·0.65. Sending uses f = 0.1
    // + 0.8·sent/size: after 1012 of 3000 bytes, f ≈ 0.3699, giving ≈ 0.5904. The KB counts match
    // whole kilobytes sent: 1012/1024 shows 0 and 2030/1024 shows 1. The file's own "complete" is
    // followed by one for the whole app.
    const std::vector<Event> expected = {
        {"connecting", 0.02, "Connecting to calculator..."},
        {"downloading", 0.1, "Downloading app from server..."},
        {"verifying", 0.3, "Verifying file integrity..."},
        {"transferring", 0.35, "Starting USB transfer to calculator..."},
        {"preparing", 0.35, "Preparing file transfer..."},
        {"handshake", 0.35 + 0.05 * 0.65, "Waiting for the calculator to accept the transfer..."},
        {"handshake", 0.35 + 0.10 * 0.65, "Calculator accepted the transfer"},
        {"transferring", 0.35 + (0.1 + 0.8 * 1012.0 / 3000) * 0.65, "Sending CASPRGM (0 of 2 KB)..."},
        {"transferring", 0.35 + (0.1 + 0.8 * 2030.0 / 3000) * 0.65, "Sending CASPRGM (1 of 2 KB)..."},
        {"transferring", 0.35 + 0.9 * 0.65, "Sending CASPRGM (2 of 2 KB)..."},
        {"finalizing", 0.35 + 0.95 * 0.65, "Finalizing transfer..."},
        {"complete", 1.0, "Transfer complete!"},
        {"complete", 1.0, "Transfer complete!"},
    };
    // Asserting here keeps the loop from indexing past a short list.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].stage, expected[i].stage) << i;
        // Progress is computed in floating point and carried through JSON text, so it is compared
        // within a tolerance.
        EXPECT_NEAR(events[i].progress, expected[i].progress, 1e-12) << i;
        EXPECT_EQ(events[i].message, expected[i].message) << i;
    }

    events.clear();
    answer = call(cli, {{"id", 3}, {"cmd", "transfer_app"}, {"args", {{"appId", "cas-three"}}}}, events);
    EXPECT_EQ(answer.dump(), R"({"id":3,"cmd":"transfer_app","ok":null})");
    // The "Sending" events are dropped because their number depends on each file's size. The rest
    // is the same five stages per file, with one final "complete" for the app.
    std::vector<std::string> outline;
    for (const Event& e : events)
        if (!e.message.starts_with("Sending ")) outline.push_back(e.stage);
    EXPECT_EQ(outline, (std::vector<std::string>{"connecting", "downloading", "verifying", "transferring",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "preparing", "handshake", "handshake", "finalizing", "complete",
                                                 "complete"}));
    // Index 3 is the overall start event, whose message names the file count when there are
    // several files.
    EXPECT_EQ(events[3].message, "Starting USB transfer of 3 files to calculator...");
    // Each file's "preparing" event marks where its share begins.
    std::vector<double> starts;
    for (const Event& e : events)
        if (e.stage == "preparing") starts.push_back(e.progress);
    ASSERT_EQ(starts.size(), 3u);
    // 0.5125 is 0.35 + 0.65·1000/4000, so the shares go by byte count. The empty CAS2 takes no
    // share, so the third file starts where the second did.
    EXPECT_NEAR(starts[1], 0.5125, 1e-12);
    EXPECT_NEAR(starts[2], 0.5125, 1e-12);

    events.clear();
    // An unknown app fails at download. The server's status and body reach the answer, and the
    // last event repeats that message under "error".
    answer = call(cli, {{"id", 4}, {"cmd", "transfer_app"}, {"args", {{"appId", "no-such-app"}}}}, events);
    EXPECT_EQ(answer["error"], R"(Download failed (404 Not Found): {"error":"App not found"})");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "error");
    EXPECT_EQ(events.back().message, answer["error"]);

    events.clear();
    // The file data is given as a JSON array of byte values.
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
    // Closing the runner's input ends its request loop after the two queued lines. Reading then
    // runs until read_line returns "", at the end of output or after 20 s of silence.
    cli.close_input();
    std::vector<std::string> answers;
    for (std::string line = cli.read_line(); !line.empty(); line = cli.read_line())
        if (Json j = Json::parse(line); !j.contains("event")) answers.push_back(j.dump());
    // Exactly two answers, in request order. Progress events are skipped above.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].starts_with(R"({"id":1,"cmd":"login","ok":)")) << answers[0];
    EXPECT_EQ(answers[1], R"({"id":2,"cmd":"transfer_app","ok":null})");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// --received makes the runner write the simulated calculator's state as JSON when it ends.
TEST_F(CliInstall, SendFileStoresTheVariableOfAFile) {
    // A protected program, archived, version 3.
    const std::vector<std::uint8_t> data = bytes(300, 9);
    const auto file = testing::ti83f_file({{0x06, {'P', 'R', 'G', 'M'}, data, true, 3}});

    const std::string received = ::testing::TempDir() + "/corvane-cli-received.json";
    std::vector<Event> events;
    {
        // The block scope makes Child's destructor close the pipes and wait for the runner to
        // exit, so the report is fully written before it is read below.
        testing::Child cli({CORVANE_CLI_PATH, "--simulate", "--received=" + received, "--ca-file=" + ca_file});
        Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
        ASSERT_TRUE(login.contains("ok")) << login.dump();
        Json answer = call(cli, {{"id", 2}, {"cmd", "send_file"}, {"args", {{"name", "PRGM"}, {"data", file}}}}, events);
        EXPECT_EQ(answer.dump(), R"({"id":2,"cmd":"send_file","ok":null})");
        cli.close_input();
        // An empty line here means read returned end of output, that is, the runner has finished.
        EXPECT_EQ(cli.read_line(), "");  // the runner has ended and written its report
    }
    std::ifstream in(received);
    // With exceptions off, a missing or malformed report parses to a discarded value instead of
    // throwing.
    Json report = Json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // The calculator holds the entry's data, without the file's header, entry header or checksum.
    EXPECT_EQ(report["violations"], Json::array()) << report.dump();
    ASSERT_EQ(report["variables"].size(), 1u) << report.dump();
    const Json& stored = report["variables"][0];
    EXPECT_EQ(stored["name"], "PRGM");
    EXPECT_EQ(stored["type"], 0x06);
    EXPECT_EQ(stored["archived"], true);
    EXPECT_EQ(stored["version"], 3);
    EXPECT_EQ(stored["size"], data.size());
    // The stored bytes are compared as upper-case hex text.
    EXPECT_EQ(stored["data"], hex_bytes_upper(data));
}

TEST_F(CliInstall, CalculatorFilesGoThereAndBackOverTheRealLibusb) {
    // A program as the calculator's editor saves it (its length, then the tokens of Disp "HI"), in RAM,
    // and an archived AppVar with a version: the runner on the real libusb, the calculator on an
    // emulated bus. Sent, listed, received back as the same files, one deleted.
    const std::vector<std::uint8_t> program{0x05, 0x00, 0xDE, 0x2A, 0x48, 0x49, 0x2A};
    // The AppVar data starts with its length, little-endian: 0x07D0 = 2000, the length of text.
    // With those two bytes it is 2002 bytes long, the size listed below.
    std::vector<std::uint8_t> notes{0xD0, 0x07};
    const auto text = bytes(2000, 5);
    notes.insert(notes.end(), text.begin(), text.end());
    // Without the last two fields the entry keeps FileEntry's defaults: in RAM, version 0.
    const auto prgm = testing::ti83f_file({{0x05, {'H', 'E', 'L', 'L', 'O'}, program}});
    const auto appvar = testing::ti83f_file({{0x15, {'N', 'O', 'T', 'E', 'S'}, notes, true, 1}});

    const std::string received = ::testing::TempDir() + "/corvane-emulated-received.json";
    std::vector<Event> events;
    {
        // The emulation program runs the command after "--". Without --simulate the runner talks
        // to the emulated bus through libusb.
        testing::Child cli({CORVANE_USB_EMULATE_PATH, "--received=" + received, "--", CORVANE_CLI_PATH,
                            "--ca-file=" + ca_file});
        Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
        ASSERT_TRUE(login.contains("ok")) << login.dump();
        Json sent = call(cli, {{"id", 2}, {"cmd", "send_file"}, {"args", {{"name", "HELLO.8xp"}, {"data", prgm}}}}, events);
        EXPECT_EQ(sent.dump(), R"({"id":2,"cmd":"send_file","ok":null})");
        sent = call(cli, {{"id", 3}, {"cmd", "send_file"}, {"args", {{"name", "NOTES.8xv"}, {"data", appvar}}}}, events);
        EXPECT_EQ(sent.dump(), R"({"id":3,"cmd":"send_file","ok":null})");

        // What is on the calculator now, each variable back as a file, and one deleted.
        Json listed = call(cli, {{"id", 4}, {"cmd", "list_variables"}}, events);
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        EXPECT_EQ(listed["ok"]["variables"].dump(),
                  R"([{"name":"HELLO","name_hex":"48454C4C4F","type":5,"type_name":"Program","size":7,"archived":false},)"
                  R"({"name":"NOTES","name_hex":"4E4F544553","type":21,"type_name":"AppVar","size":2002,"archived":true}])");
        int id = 5;
        // Each variable is fetched back by its name bytes in hex and its type. The original is
        // held by pointer so the tuple does not copy the file.
        for (const auto& [name_hex, type, original] :
             {std::tuple<std::string, int, const std::vector<std::uint8_t>*>{"48454C4C4F", 5, &prgm},
              {"4E4F544553", 21, &appvar}}) {
            Json got = call(cli, {{"id", id++}, {"cmd", "receive_variable"}, {"args", {{"name_hex", name_hex}, {"type", type}}}},
                            events);
            ASSERT_TRUE(got.contains("ok")) << got.dump();
            const std::string data = got["ok"]["data_base64"];
            // The file's data section (the entry: header with name, type, version and flag, then the data) and
            // checksum are the original's; only the comment is ours.
            const auto file = base64_bytes(data);
            ASSERT_EQ(file.size(), original->size()) << name_hex;
            // ti83f_file_with_section puts the signature and comment in the first 53 bytes. From
            // there on come the section length, the entry and the checksum. Equal sizes are
            // asserted first, so the two ranges match in length.
            EXPECT_TRUE(std::equal(file.begin() + 53, file.end(), original->begin() + 53)) << name_hex;
        }
        Json deleted = call(cli, {{"id", id++}, {"cmd", "delete_variable"}, {"args", {{"name_hex", "48454C4C4F"}, {"type", 5}}}},
                            events);
        // A deletion answers with "ok" set to null.
        EXPECT_EQ(deleted["ok"], nullptr) << deleted.dump();
        listed = call(cli, {{"id", id++}, {"cmd", "list_variables"}}, events);
        ASSERT_EQ(listed["ok"]["variables"].size(), 1u) << listed.dump();
        EXPECT_EQ(listed["ok"]["variables"][0]["name"], "NOTES");
        cli.close_input();
        EXPECT_EQ(cli.read_line(), "");
    }
    std::ifstream in(received);
    Json report = Json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["violations"], Json::array()) << report.dump();
    ASSERT_EQ(report["variables"].size(), 1u) << report.dump();  // HELLO was deleted
    const Json& stored = report["variables"][0];
    EXPECT_EQ(stored["name"], "NOTES");
    EXPECT_EQ(stored["type"], 0x15);
    EXPECT_EQ(stored["archived"], true);
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["data"], hex_bytes_upper(notes));
}

// A Flash application over the real libusb: sent as a .8ek, listed as an Application, received back as a
// .8ek with the same name and data.
TEST_F(CliInstall, AnApplicationGoesThereAndBackOverTheRealLibusb) {
    // 13 leading bytes and 3000 patterned ones make 3013, the size listed for the application
    // below.
    std::vector<std::uint8_t> data{0x81, 0x0F, 0x00, 0x00, 0x0C, 0x00, 0x81, 0x45, 'C', 'A', 'B', 'R', 'I'};
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    // The default data type 0x24 is the 36 listed as "Application". With claimed left at its
    // default, the header states the true data length.
    const auto app = testing::flash_file("CABRI", data);
    std::vector<Event> events;
    testing::Child cli({CORVANE_USB_EMULATE_PATH, "--", CORVANE_CLI_PATH, "--ca-file=" + ca_file});
    Json login = call(cli, {{"id", 1}, {"cmd", "login"}, {"args", {{"token", standin.mint_token("user_1")}}}}, events);
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    Json sent = call(cli, {{"id", 2}, {"cmd", "send_file"}, {"args", {{"name", "cabri.8ek"}, {"data", app}}}}, events);
    EXPECT_EQ(sent.dump(), R"({"id":2,"cmd":"send_file","ok":null})");
    Json listed = call(cli, {{"id", 3}, {"cmd", "list_variables"}}, events);
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"]["variables"].dump(),
              R"([{"name":"CABRI","name_hex":"4341425249","type":36,"type_name":"Application","size":3013,"archived":true}])");
    Json got = call(cli, {{"id", 4}, {"cmd", "receive_variable"}, {"args", {{"name_hex", "4341425249"}, {"type", 36}}}}, events);
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["file_name"], "CABRI.8ek");
    // The received .8ek must equal the sent one byte for byte, header included.
    EXPECT_EQ(base64_bytes(got["ok"]["data_base64"]), app);
    cli.close_input();
    EXPECT_EQ(cli.read_line(), "");
}

}  // namespace
}  // namespace corvane
