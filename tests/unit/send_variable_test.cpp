/*
 * Tests for sending variables to a simulated calculator over USB. The tests check the bytes on the
 * wire, the requests, contents and variables the calculator records, its list of protocol
 * violations, and the progress events the sender reports. Each test opens a fresh bench and
 * connection through the `Sending` fixture, so the calculator's configuration, faults and
 * recording start new each time. Calculator files are built by the test's own byte-level writer,
 * not by the program's. The `Failures` table pairs each injected reply fault with the exact error
 * text and the stages reported before it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "unit/calculator_file.h"
#include "unit/test_support.h"
#include "usb/connection.h"
#include "usb/dusb.h"
#include "usb/send_variable.h"
#include "usb/variable_file.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using testing::bytes;
using testing::CalculatorBench;

// Makes n bytes where byte i is (i*7+3) mod 256, so the pieces of the contents can be told apart:
// bytes 0, 1 and 2 are 3, 10 (0x0A) and 17 (0x11), as the wire dump in the first test shows.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

// An open connection to a simulated calculator, with the opening exchange forgotten.
struct Sending : ::testing::Test {
    // Owned here so that `open` can replace it. `connection` is reset before the bench is rebuilt,
    // so the old connection never outlives the bus it was opened on.
    std::unique_ptr<CalculatorBench> bench;
    std::optional<CalculatorConnection> connection;

    // Replaces any earlier bench and connection, so a test can call it again mid-way with another
    // configuration. The recording is cleared after the connection opens, so later checks see only
    // what the test itself sends.
    void open(CalculatorConfig config = {}) {
        connection.reset();
        bench = std::make_unique<CalculatorBench>(std::move(config));
        auto opened = open_connection(bench->bus);
        // ASSERT_TRUE returns only from `open`, not from the calling test, so a failed open leaves
        // `connection` empty.
        ASSERT_TRUE(opened) << opened.error();
        connection.emplace(std::move(*opened));
        bench->calculator->clear_recording();
    }
    void SetUp() override { open(); }
    // Wraps `send_variable`. `report` set to false passes a null reporter, and `start`/`end` give
    // the progress window the sender scales its 0..1 fractions into.
    Result<> send(std::string_view name, std::span<const std::uint8_t> data, bool report = true, double start = 0.0,
                  double end = 1.0) {
        return send_variable(*connection, name, data, report ? &bench->events : nullptr, start, end);
    }
};

// Raw bytes of a string with no terminator, for names and contents.
std::vector<std::uint8_t> text(std::string_view t) { return {t.begin(), t.end()}; }

// A calculator file of the given entries, put together byte by byte (unit/calculator_file.h), not by the
// program's own writer: a fault of the writer must not hide one of the sender.
std::vector<std::uint8_t> calculator_file(std::initializer_list<VariableEntry> entries) {
    // Copies each entry's fields into the shape the test writer takes: type, name bytes, data,
    // archived flag, version.
    std::vector<testing::FileEntry> list;
    for (const VariableEntry& e : entries)
        list.push_back({e.type, e.file_name, {e.data.begin(), e.data.end()}, e.archived, e.version});
    return testing::ti83f_file(list);
}

// Each case sets the name, type, archived flag, version and data of a variable against the exact
// request-to-send bytes. The flash application case is laid out differently from the others.
TEST(RequestToSend, Layout) {
    struct Case {
        const char* what;
        Variable variable;
        const char* expected;
    };
    // `none` is empty, so the UTF-8 name case declares a size of zero.
    const std::vector<std::uint8_t> three(3), none;
    // `big` is 0x12345 bytes, so the declared size needs more than two bytes.
    const std::vector<std::uint8_t> big(0x12345);
    const Case cases[] = {
        {"a program in RAM", {"PRGM1", 0x05, false, 0, big},
         "00 05 50 52 47 4D 31 00  00 01 23 45  01  00 03"
         "  00 02 00 04 F0 07 00 05  00 03 00 01 00  00 08 00 04 00 00 00 00"},
        {"an archived AppVar with a version", {"NOTES", 0x15, true, 0x0A, three},
         "00 05 4E 4F 54 45 53 00  00 00 00 03  01  00 03"
         "  00 02 00 04 F0 07 00 15  00 03 00 01 01  00 08 00 04 00 00 00 0A"},
        {"a Flash application", {"CASAPP", 0x24, false, 7, three},
         "00 06 43 41 53 41 50 50 00  00 00 00 03  01  00 02  00 02 00 04 F0 0F 00 24  00 03 00 01 01"},
        {"a name in the calculator's UTF-8", {"L\xE2\x82\x81", 0x01, false, 0, none},
         "00 04 4C E2 82 81 00  00 00 00 00  01  00 03"
         "  00 02 00 04 F0 07 00 01  00 03 00 01 00  00 08 00 04 00 00 00 00"},
    };
    // The case's description is printed with a failure so the failing case can be named.
    for (const Case& c : cases) EXPECT_EQ(build_request_to_send(c.variable), bytes(c.expected)) << c.what;
}

TEST_F(Sending, TwentyBytesInPiecesOfSixteenByteForByte) {
    CalculatorConfig config;
    // A grant of 8 is below the 16-byte floor, so every raw packet in the dump below carries at
    // most 16 payload bytes.
    config.granted_buffer_size = 8;  // raised to the smallest piece, 16
    open(config);
    ASSERT_TRUE(send("NOTES", pattern(20))) << "send failed";
    // Expected bytes of every bulk OUT, in order. The contents' 20 data bytes follow a 6-byte
    // virtual header, which is where the 26 bytes come from: 6 + 10 in the first piece and the
    // last 10 in the second.
    const auto expected = bytes(
        // request to send "NOTES", 20 bytes, type 5 in RAM, version 0: three pieces
        "00 00 00 10 03  00 00 00 24 00 0B  00 05 4E 4F 54 45 53 00 00 00"
        "00 00 00 10 03  00 14 01 00 03 00 02 00 04 F0 07 00 05 00 03 00"
        "00 00 00 0A 04  01 00 00 08 00 04 00 00 00 00"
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
    // `violations.front()` is only evaluated when the expectation fails, so an empty list is never
    // read.
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();

    // Each event's stage and message are joined for comparison; progress is checked separately
    // with a tolerance.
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
    // Progress runs 0.0 preparing, 0.05 waiting, 0.10 accepted, then 0.1 + 0.8 × sent/total after
    // each piece (10 of 20 gives 0.5, 20 of 20 gives 0.9), then 0.95 finalizing and 1.0 complete.
    const std::vector<double> expected_progress{0.0, 0.05, 0.10, 0.1 + 0.8 * 10 / 20, 0.1 + 0.8 * 20 / 20, 0.95, 1.0};
    ASSERT_EQ(progress.size(), expected_progress.size());
    for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], expected_progress[i]) << i;
}

// The expected piece counts follow from the 6-byte header plus the data in pieces of at most 1018.
// 3000 bytes give 3006 = 1018 + 1018 + 970, so 3 pieces. 1 MiB gives 1048582 = 1030 × 1018 + 42,
// so 1031 pieces.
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
        {1 << 20, {"Sending VAR (0 of 1024 KB)...", "Sending VAR (1024 of 1024 KB)..."}, 1031},  // pieces of 1018
    };
    CalculatorConfig roomy;
    // Twice the largest case, so the 1 MiB send is not refused as out of memory.
    roomy.ram_capacity = 2 << 20;
    for (const Case& c : cases) {
        // A new bench for each case, so the counts below cover one send only.
        open(roomy);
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
        // Only the 3000-byte case lists a middle message to check.
        if (c.transferring.size() == 3) {
            EXPECT_EQ(transferring[1].message, c.transferring[1]);
        }
        // With no data there is no fraction to add, so the one transferring event stays at 0.1.
        // Otherwise the last one reaches 0.1 + 0.8 = 0.9.
        EXPECT_DOUBLE_EQ(transferring.back().progress, c.size == 0 ? 0.1 : 0.9) << c.size;
        EXPECT_EQ(bench->events.stages().back(), "complete");
    }
}

TEST_F(Sending, PieceSizeFollowsTheGrantUpTo1018) {
    // Pairs of grant and expected largest payload. The piece follows the grant, but never above
    // 1018 and never below 16.
    for (auto [granted, piece] : {std::pair<std::uint32_t, std::size_t>{4096, 1018}, {1024, 1018}, {250, 250}, {8, 16}}) {
        CalculatorConfig config;
        config.granted_buffer_size = granted;
        open(config);
        ASSERT_TRUE(send("VAR", pattern(3000)));
        std::size_t largest = 0;
        // The largest payload of any raw packet sent, request and contents alike.
        for (const auto& p : bench->calculator->recording().raw_packets) largest = std::max(largest, p.payload.size());
        EXPECT_EQ(largest, piece) << granted;
        EXPECT_TRUE(bench->calculator->recording().violations.empty()) << granted;
    }
}

TEST_F(Sending, TheCalculatorStoresEachEntrysDataUnderItsName) {
    // A group: a string Str1 and an archived AppVar with a version, each its own variable, in order.
    const auto string = text("HELLO");
    const auto notes = pattern(1500);
    // Entries as {type, name, version, archived, data}: a string with a two-byte token name, and
    // an archived AppVar at version 6.
    const auto file = calculator_file({{0x04, {0xAA, 0x00}, 0, false, string}, {0x15, text("NOTES"), 6, true, notes}});
    ASSERT_TRUE(send("My group.8xg", file));
    const auto stored = bench->calculator->variables();
    ASSERT_EQ(stored.size(), 2u);
    // The calculator reports the first entry under the readable name Str1, not under its raw name
    // bytes.
    EXPECT_EQ(stored[0].name, text("Str1"));
    EXPECT_EQ(stored[0].type, 0x04);
    EXPECT_FALSE(stored[0].archived);
    EXPECT_EQ(stored[0].data, string);
    EXPECT_EQ(stored[1].name, text("NOTES"));
    EXPECT_EQ(stored[1].type, 0x15);
    EXPECT_TRUE(stored[1].archived);
    EXPECT_EQ(stored[1].version, 6);
    EXPECT_EQ(stored[1].data, notes);
    const auto r = bench->calculator->recording();
    // One end of transmission per entry: each entry is sent as its own variable.
    EXPECT_EQ(r.end_of_transmissions, 2u);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();  // including the pause between the two

    // One progress window for the file: one "preparing", one "complete", the messages count its bytes.
    const auto stages = bench->events.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "preparing"), 1);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "complete"), 1);
    // Each variable is finalized, but preparing and complete appear once, because the file shares
    // one progress window.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "finalizing"), 2);
    const auto events = bench->events.progress();
    // The third-last event is the last transferring one, before finalizing and complete. It counts
    // the bytes of the whole file under the file's name.
    EXPECT_EQ(events[events.size() - 3].message, "Sending My group.8xg (1 of 1 KB)...");
    // Progress never goes backwards across the two variables.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].progress, events[i - 1].progress) << i;
    EXPECT_DOUBLE_EQ(events.back().progress, 1.0);
}

TEST_F(Sending, AFlashApplicationIsStoredAfterTheCalculatorsDelays) {
    const auto app = pattern(5000);
    ASSERT_TRUE(send("cas.8xk", calculator_file({{0x24, text("CASAPP"), 0, false, app}})));
    const auto stored = bench->calculator->variables();
    ASSERT_EQ(stored.size(), 1u);
    // The entry was not marked archived, yet the calculator stores type 0x24 in the archive.
    EXPECT_TRUE(stored[0].archived);  // applications live in the archive
    EXPECT_EQ(stored[0].data, app);
    std::size_t delays = 0;
    // 0xBB00 virtual packets the host itself sent. The calculator's own delays are not counted
    // here.
    for (const auto& p : bench->calculator->recording().virtual_packets) delays += p.type == 0xBB00;
    EXPECT_EQ(delays, 0u);  // the host sends none; the calculator's were waited out
    EXPECT_TRUE(bench->calculator->recording().violations.empty());
}

TEST_F(Sending, ADamagedCalculatorFileSendsNothing) {
    auto file = calculator_file({{0x05, text("PRGM"), 0, false, pattern(40)}});
    // Flipping one bit of the last byte breaks the checksum, so the file is refused before
    // anything reaches the wire.
    file[file.size() - 1] ^= 0x10;
    auto sent = send("prgm.8xp", file);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "prgm.8xp is not a valid calculator file: its checksum does not match its contents.");
    EXPECT_TRUE(bench->calculator->recording().raw_packets.empty());
}

TEST_F(Sending, TheCalculatorsRefusalsAndDelays) {
    {
        // The old layout of a request, name length first: a calculator reads no such thing.
        auto old = bytes("00 08 41 42 43 44 45 46 47 48 01 00 00 00 14 00 01 00 02 00 01 05");
        // Sent straight through the DUSB layer to get past the sender's own request builder.
        ASSERT_TRUE(dusb::send_virtual_packet(*connection, dusb::vtype::kRequestToSend, old));
        auto answer = dusb::expect_virtual_packet(*connection, dusb::vtype::kDataAcknowledgement, "transfer request");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  "The calculator rejected the transfer request (DUSB error 0x0004). The calculator does not accept "
                  "this variable's name.");
    }
    {
        CalculatorConfig config;
        // One byte short of the 3000 to be sent, so the request itself is refused and nothing is
        // stored.
        config.ram_capacity = 2999;
        open(config);
        auto sent = send("VAR", pattern(3000));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(),
                  "The calculator rejected the transfer request (DUSB error 0x000C). It is out of memory: delete or "
                  "archive something on it, then try again.");
        EXPECT_TRUE(bench->calculator->variables().empty());
    }
    // The calculator answers the request with that many delay packets. The sender waits out 16,
    // but at the 17th it reports the delay packet as a protocol error.
    for (int delays : {16, 17}) {
        CalculatorConfig config;
        config.faults = {{Stage::RequestToSend, ReplyFault::delays(delays, 1000)},
                         {Stage::Contents, ReplyFault::delays(3, 2000)}};
        open(config);
        auto sent = send("VAR", pattern(3000));
        if (delays == 16) {
            ASSERT_TRUE(sent) << sent.error();
            EXPECT_EQ(bench->calculator->variables().size(), 1u);
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error(), "Protocol error during transfer request: expected virtual packet 0xAA00, got 0xBB00");
        }
    }
}

TEST_F(Sending, TheSimulatedCalculatorRefusesWhatARealOneRefuses) {
    // Read again after each step, since the recording grows as packets arrive.
    auto violations = [&] { return bench->calculator->recording().violations; };
    // A piece larger than 1018 bytes is never acknowledged.
    ASSERT_TRUE(dusb::send_raw_packet(*connection, dusb::raw::kVirtualDataLast, std::vector<std::uint8_t>(1019, 0)));
    EXPECT_FALSE(dusb::receive_raw_packet(*connection));
    ASSERT_EQ(violations().size(), 1u);
    EXPECT_EQ(violations()[0], "raw packet of 1019 payload bytes; the calculator takes at most 1018");

    // A transfer of 64 bytes is taken only once its zero-length packet comes; one that does not need it is
    // a violation.
    open();
    auto packet = bytes("00 00 00 3B 04 00 00 00 35 00 0D");
    // Padded to exactly 64 bytes: a bulk transfer of that length is not complete until a
    // zero-length packet follows.
    packet.resize(64, 0);
    ASSERT_TRUE(connection->handle().bulk_transfer(dusb::kEndpointOut, packet, 1000).moved == 64);
    EXPECT_TRUE(bench->calculator->recording().raw_packets.empty());  // still waiting for the end of the transfer
    std::vector<std::uint8_t> nothing;
    // The first empty transfer ends the 64-byte one, so the packet is taken. The second ends
    // nothing and is recorded as a violation.
    connection->handle().bulk_transfer(dusb::kEndpointOut, nothing, 1000);
    EXPECT_EQ(bench->calculator->recording().raw_packets.size(), 1u);
    connection->handle().bulk_transfer(dusb::kEndpointOut, nothing, 1000);
    // The packet's contents come with no accepted request before them, which is the first
    // violation.
    EXPECT_EQ(violations(), (std::vector<std::string>{"variable contents without an accepted request to send",
                                                      "zero-length packet where no transfer needed one"}));

    // The next request to send comes at least 50 ms after a variable's end of transmission.
    open();
    // ONE is sent completely, so its end of transmission starts the 50 ms gap.
    ASSERT_TRUE(send("ONE", pattern(10)));
    const auto two = pattern(10);
    // Sent at once after ONE, so the gap is shorter than 50 ms.
    ASSERT_TRUE(dusb::send_virtual_packet(*connection, dusb::vtype::kRequestToSend,
                                          build_request_to_send(Variable{"TWO", 0x05, false, 0, two})));
    ASSERT_EQ(violations().size(), 1u);
    EXPECT_TRUE(violations()[0].starts_with("request to send ")) << violations()[0];
    EXPECT_TRUE(violations()[0].ends_with(" ms after the previous variable's end of transmission (it needs 50 ms)"));
}

TEST_F(Sending, ProgressStaysInsideTheWindow) {
    // The window is 0.35 to 0.5125, a width of 0.1625.
    ASSERT_TRUE(send("A", pattern(3000), true, 0.35, 0.5125));
    auto events = bench->events.progress();
    EXPECT_DOUBLE_EQ(events.front().progress, 0.35);
    // The second event's fraction is 0.05, scaled into the window: 0.35 + 0.05 × 0.1625 =
    // 0.358125.
    EXPECT_DOUBLE_EQ(events[1].progress, 0.35 + 0.05 * 0.1625);
    EXPECT_DOUBLE_EQ(events.back().progress, 0.5125);
    for (const auto& e : events) {
        EXPECT_GE(e.progress, 0.35);
        EXPECT_LE(e.progress, 0.5125);
    }
}

TEST_F(Sending, WithoutAReporterTheWireIsTheSame) {
    ASSERT_TRUE(send("VAR", pattern(3000), true));
    auto with = bench->calculator->recording().wire_out;
    // A fresh recording for the send without a reporter.
    open();
    ASSERT_TRUE(send("VAR", pattern(3000), false));
    EXPECT_EQ(bench->calculator->recording().wire_out, with);
    // With a null reporter, no events are recorded at all.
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
    // Stages reached when the fault is in the answer to the request.
    const std::vector<std::string> until_request{"preparing", "handshake"};
    // The contents of 3000 bytes go in three pieces, each reported, before the answer to the
    // contents fails.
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
        {"contents answered oddly", {Stage::Contents, ReplyFault::virtual_packet(0xDD00, {})},
         "Protocol error during file data: expected virtual packet 0xAA00, got 0xDD00", until_contents},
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
        // The sender stops at the first fault, so no end of transmission is ever sent.
        EXPECT_EQ(bench->calculator->recording().end_of_transmissions, 0u) << c.what;
        // A failed send leaves the connection open. The test closes it itself, then checks that
        // the bench sees every resource released.
        EXPECT_TRUE(connection->is_open()) << c.what;  // closing is the caller's business
        connection.reset();
        EXPECT_TRUE(bench->all_released()) << c.what;
    }
}

TEST_F(Sending, TwoVariablesOverOneConnection) {
    ASSERT_TRUE(send("ONE", pattern(100)));
    // The second send reuses the connection left by the first, with no reopening.
    ASSERT_TRUE(send("TWO", pattern(2000)));
    auto r = bench->calculator->recording();
    ASSERT_EQ(r.contents.size(), 2u);
    EXPECT_EQ(r.contents[1].size(), 2000u);
    EXPECT_EQ(r.end_of_transmissions, 2u);
    EXPECT_TRUE(r.violations.empty());
}

}  // namespace
}  // namespace corvane::usb
