#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "usb/connection.h"
#include "usb/send_variable.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using testing::bytes;
using testing::CalculatorBench;

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

// An open connection to a simulated calculator, with the opening exchange forgotten.
struct Sending : ::testing::Test {
    std::unique_ptr<CalculatorBench> bench;
    std::optional<CalculatorConnection> connection;

    void open(CalculatorConfig config = {}) {
        connection.reset();
        bench = std::make_unique<CalculatorBench>(std::move(config));
        auto opened = open_connection(bench->bus);
        ASSERT_TRUE(opened) << opened.error();
        connection.emplace(std::move(*opened));
        bench->calculator->clear_recording();
    }
    void SetUp() override { open(); }
    Result<> send(std::string_view name, std::span<const std::uint8_t> data, bool report = true, double start = 0.0,
                  double end = 1.0) {
        return send_variable(*connection, name, data, report ? &bench->events : nullptr, start, end);
    }
};

TEST(RequestToSend, Layout) {
    struct Case {
        const char* what;
        std::string name;
        std::size_t length;
        std::uint8_t type;
        bool archived;
        const char* expected;
    };
    const Case cases[] = {
        {"eight letters", "ABCDEFGH", 0x1234, 0x05, false, "00 08 41 42 43 44 45 46 47 48 01 00 00 12 34 00 01 00 02 00 01 05"},
        {"ten letters: first eight", "ABCDEFGHIJ", 3, 0x15, false, "00 08 41 42 43 44 45 46 47 48 01 00 00 00 03 00 01 00 02 00 01 15"},
        {"cut inside a character", "ABCDEFG\xC3\xA9", 1, 0x05, false, "00 08 41 42 43 44 45 46 47 C3 01 00 00 00 01 00 01 00 02 00 01 05"},
        {"archived", "A", 0, 0x24, true, "00 01 41 01 00 00 00 00 00 02 00 02 00 01 24 00 03 00 01 01"},
        {"empty name", "", 2, 0x05, false, "00 00 01 00 00 00 02 00 01 00 02 00 01 05"},
    };
    for (const Case& c : cases) EXPECT_EQ(build_request_to_send(c.name, c.length, c.type, c.archived), bytes(c.expected)) << c.what;
}

TEST_F(Sending, TwentyBytesInPiecesOfSixteenByteForByte) {
    CalculatorConfig config;
    config.granted_buffer_size = 8;  // raised to the smallest piece, 16
    open(config);
    ASSERT_TRUE(send("NOTES", pattern(20))) << "send failed";
    const auto expected = bytes(
        // request to send "NOTES", 20 bytes, type 5: one piece
        "00 00 00 10 03  00 00 00 13 00 0B  00 05 4E 4F 54 45 53 01 00 00"
        "00 00 00 09 04  00 14 00 01 00 02 00 01 05"
        // our acknowledgement of the calculator's 0xAA00
        "00 00 00 02 05 E0 00"
        // the contents: 26 bytes in pieces of 16 and 10
        "00 00 00 10 03  00 00 00 14 00 0D  03 0A 11 18 1F 26 2D 34 3B 42"
        "00 00 00 0A 04  49 50 57 5E 65 6C 73 7A 81 88"
        "00 00 00 02 05 E0 00"
        // end of transmission
        "00 00 00 06 04  00 00 00 00 DD 00");
    auto r = bench->calculator->recording();
    EXPECT_EQ(r.wire_out, expected);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();

    auto events = bench->events.progress();
    std::vector<std::string> messages;
    std::vector<double> progress;
    for (const auto& e : events) {
        messages.push_back(e.stage + ": " + e.message);
        progress.push_back(e.progress);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "preparing: Preparing file transfer...",
                            "handshake: Waiting for the calculator to accept the transfer...",
                            "handshake: Calculator accepted the transfer",
                            "transferring: Sending NOTES (0 of 0 KB)...",
                            "transferring: Sending NOTES (0 of 0 KB)...",
                            "finalizing: Finalizing transfer...",
                            "complete: Transfer complete!",
                        }));
    const std::vector<double> expected_progress{0.0, 0.05, 0.10, 0.1 + 0.8 * 10 / 20, 0.1 + 0.8 * 20 / 20, 0.95, 1.0};
    ASSERT_EQ(progress.size(), expected_progress.size());
    for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], expected_progress[i]) << i;
}

TEST_F(Sending, SizesFromNothingToAMebibyte) {
    struct Case {
        std::size_t size;
        std::vector<std::string> transferring;  // the first and last "transferring" messages
        std::size_t pieces;
    };
    const Case cases[] = {
        {0, {"Sending VAR (0 of 0 KB)..."}, 1},
        {20, {"Sending VAR (0 of 0 KB)..."}, 1},
        {3000, {"Sending VAR (0 of 2 KB)...", "Sending VAR (1 of 2 KB)...", "Sending VAR (2 of 2 KB)..."}, 3},
        {1 << 20, {"Sending VAR (0 of 1024 KB)...", "Sending VAR (1024 of 1024 KB)..."}, 1025},
    };
    for (const Case& c : cases) {
        open();
        auto data = pattern(c.size);
        auto sent = send("VAR", data);
        ASSERT_TRUE(sent) << c.size << ": " << sent.error();

        auto r = bench->calculator->recording();
        ASSERT_EQ(r.requests.size(), 1u);
        EXPECT_EQ(r.requests[0].size, c.size);
        EXPECT_EQ(r.requests[0].variable_type, 0x05);
        ASSERT_EQ(r.contents.size(), 1u);
        EXPECT_TRUE(r.contents[0] == data) << c.size;
        EXPECT_EQ(r.end_of_transmissions, 1u);
        EXPECT_TRUE(r.violations.empty());
        // One bulk OUT per raw packet, one bulk IN per acknowledgement when the calculator answers promptly.
        std::size_t packets_out = 2 /*request + ack*/ + c.pieces + 1 /*ack*/ + 1 /*end*/;
        EXPECT_EQ(r.bulk_out_calls, packets_out) << c.size;
        EXPECT_EQ(r.bulk_in_calls, packets_out) << c.size;  // one read per acknowledgement or answer

        std::vector<TransferProgress> transferring;
        for (const auto& e : bench->events.progress())
            if (e.stage == "transferring") transferring.push_back(e);
        ASSERT_EQ(transferring.size(), c.pieces) << c.size;
        EXPECT_EQ(transferring.front().message, c.transferring.front());
        EXPECT_EQ(transferring.back().message, c.transferring.back());
        if (c.transferring.size() == 3) {
            EXPECT_EQ(transferring[1].message, c.transferring[1]);
        }
        EXPECT_DOUBLE_EQ(transferring.back().progress, c.size == 0 ? 0.1 : 0.9) << c.size;
        EXPECT_EQ(bench->events.stages().back(), "complete");
    }
}

TEST_F(Sending, PieceSizeFollowsTheGrant) {
    for (auto [granted, piece] : {std::pair<std::uint32_t, std::size_t>{4096, 1024}, {250, 250}, {8, 16}}) {
        CalculatorConfig config;
        config.granted_buffer_size = granted;
        open(config);
        ASSERT_TRUE(send("VAR", pattern(3000)));
        std::size_t largest = 0;
        for (const auto& p : bench->calculator->recording().raw_packets) largest = std::max(largest, p.payload.size());
        EXPECT_EQ(largest, piece) << granted;
        EXPECT_TRUE(bench->calculator->recording().violations.empty()) << granted;
    }
}

TEST_F(Sending, ProgressStaysInsideTheWindow) {
    ASSERT_TRUE(send("A", pattern(3000), true, 0.35, 0.5125));
    auto events = bench->events.progress();
    EXPECT_DOUBLE_EQ(events.front().progress, 0.35);
    EXPECT_DOUBLE_EQ(events[1].progress, 0.35 + 0.05 * 0.1625);
    EXPECT_DOUBLE_EQ(events.back().progress, 0.5125);
    for (const auto& e : events) {
        EXPECT_GE(e.progress, 0.35);
        EXPECT_LE(e.progress, 0.5125);
    }
}

TEST_F(Sending, TheFileHeaderChoosesTypeAndArchive) {
    std::vector<std::uint8_t> file(80, 0);
    std::memcpy(file.data(), "**TI83F*", 8);
    file[55] = 13;
    file[59] = 0x24;
    std::memcpy(file.data() + 60, "CASAPP", 6);
    file[69] = 0x80;
    ASSERT_TRUE(send("A much longer name", file));
    auto r = bench->calculator->recording();
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].variable_type, 0x24);
    EXPECT_TRUE(r.requests[0].archived);
    EXPECT_EQ(r.requests[0].name, bytes("41 20 6D 75 63 68 20 6C"));  // "A much l": the name given, not the header's
    EXPECT_TRUE(r.contents[0] == file);  // sent whole, header and all
    EXPECT_EQ(bench->events.progress()[3].message, "Sending A much longer name (0 of 0 KB)...");
}

TEST_F(Sending, WithoutAReporterTheWireIsTheSame) {
    ASSERT_TRUE(send("VAR", pattern(3000), true));
    auto with = bench->calculator->recording().wire_out;
    open();
    ASSERT_TRUE(send("VAR", pattern(3000), false));
    EXPECT_EQ(bench->calculator->recording().wire_out, with);
    EXPECT_EQ(bench->events.count(), 0u);
}

TEST_F(Sending, Failures) {
    const std::string advice =
        "Make sure it is on the home screen (not inside an app, menu, or a running program) and has enough free memory, "
        "then try again.";
    const std::string disconnected =
        ": the calculator was disconnected or stopped responding. Check the USB cable and try again.";
    struct Case {
        const char* what;
        sim::StageFault fault;
        std::string error;
        std::vector<std::string> stages;
    };
    const std::vector<std::string> until_request{"preparing", "handshake"};
    const std::vector<std::string> until_contents{"preparing", "handshake", "handshake", "transferring",
                                                  "transferring", "transferring"};
    const Case cases[] = {
        {"request refused", {Stage::RequestToSend, ReplyFault::error_packet(0x000E)},
         "The calculator rejected the transfer request (DUSB error 0x000E). " + advice, until_request},
        {"request refused without a code", {Stage::RequestToSend, ReplyFault::virtual_packet(0xEE00, {})},
         "The calculator rejected the transfer request (DUSB error 0x0000). " + advice, until_request},
        {"request answered oddly", {Stage::RequestToSend, ReplyFault::virtual_packet(0x0012, {})},
         "Protocol error during transfer request: expected virtual packet 0xAA00, got 0x0012", until_request},
        {"request piece answered with data", {Stage::RequestToSend, ReplyFault::acknowledge_with_type(4)},
         "Protocol error: expected acknowledgement from the calculator, got raw packet type 0x04", {"preparing"}},
        {"contents refused", {Stage::Contents, ReplyFault::error_packet(0x0022)},
         "The calculator rejected the file data (DUSB error 0x0022). " + advice, until_contents},
        {"contents answered oddly", {Stage::Contents, ReplyFault::virtual_packet(0xBB00, {})},
         "Protocol error during file data: expected virtual packet 0xAA00, got 0xBB00", until_contents},
        {"contents piece answered with data", {Stage::Contents, ReplyFault::acknowledge_with_type(3)},
         "Protocol error: expected acknowledgement from the calculator, got raw packet type 0x03",
         {"preparing", "handshake", "handshake"}},
        {"unplugged during contents", {Stage::Contents, ReplyFault::disconnect()},
         "Reading data from the calculator" + disconnected, {"preparing", "handshake", "handshake"}},
        {"truncated answer", {Stage::Contents, ReplyFault::raw_bytes(bytes("00 00 00 03 04 00 00 00"))},
         "Received a truncated virtual packet from the calculator", until_contents},
        {"oversized answer", {Stage::Contents, ReplyFault::oversized_virtual()},
         "The calculator sent an oversized response; aborting to protect memory. Unplug and reconnect it, then try "
         "again.",
         until_contents},
        {"answer with a wrong raw type", {Stage::Contents, ReplyFault::raw_bytes(bytes("00 00 00 06 02 00 00 00 00 AA 00"))},
         "Protocol error: expected virtual data from the calculator, got raw packet type 0x02", until_contents},
        {"silence after the contents", {Stage::Contents, ReplyFault::silence()},
         "Reading data from the calculator: the calculator did not respond in time. Make sure it is turned on and idle "
         "on the home screen (press [2nd] [quit]), then try again.",
         until_contents},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        config.faults = {c.fault};
        open(config);
        auto sent = send("VAR", pattern(3000));
        ASSERT_FALSE(sent) << c.what;
        EXPECT_EQ(sent.error(), c.error) << c.what;
        EXPECT_EQ(bench->events.stages(), c.stages) << c.what;
        EXPECT_EQ(bench->calculator->recording().end_of_transmissions, 0u) << c.what;
        EXPECT_TRUE(connection->is_open()) << c.what;  // closing is the caller's business
        connection.reset();
        EXPECT_TRUE(bench->all_released()) << c.what;
    }
}

TEST_F(Sending, TwoVariablesOverOneConnection) {
    ASSERT_TRUE(send("ONE", pattern(100)));
    ASSERT_TRUE(send("TWO", pattern(2000)));
    auto r = bench->calculator->recording();
    ASSERT_EQ(r.contents.size(), 2u);
    EXPECT_EQ(r.contents[1].size(), 2000u);
    EXPECT_EQ(r.end_of_transmissions, 2u);
    EXPECT_TRUE(r.violations.empty());
}

}  // namespace
}  // namespace corvane::usb
