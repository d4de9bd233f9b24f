// The packet layer against a handle that plays back scripted bulk transfers exactly: it shows what the
// layer does with each read and write, independent of any device logic.

#include <gtest/gtest.h>

#include <deque>

#include "common/bytes.h"
#include "unit/test_support.h"
#include "usb/dusb.h"

namespace corvane::usb {
namespace {

using testing::bytes;

// Expected message when a read ends with the timeout kind, whether from silence or from eight
// empty reads in a row.
const std::string kTimedOutReading =
    "Reading data from the calculator: the calculator did not respond in time. Make sure it is turned on and idle on "
    "the home screen (press [2nd] [quit]), then try again.";
// Expected message for both a stalled pipe and a vanished device during a read; the two kinds
// share one wording.
const std::string kDisconnectedReading =
    "Reading data from the calculator: the calculator was disconnected or stopped responding. Check the USB cable "
    "and try again.";

// Serves only as the object that `ScriptedHandle::device()` returns. `open()` always fails, so
// nothing can reach a real handle through it.
class NoDevice final : public Device {
public:
    UsbResult<DeviceDescriptor> device_descriptor() override { return DeviceDescriptor{0x0451, 0xE008, 0}; }
    UsbResult<ConfigDescriptor> active_config_descriptor() override { return ConfigDescriptor{}; }
    UsbResult<std::unique_ptr<DeviceHandle>> open() override { return std::unexpected(UsbErrorKind::Other); }
    std::uint8_t bus_number() override { return 1; }
    std::uint8_t device_address() override { return 1; }
};

// IN transfers come from `reads` in order (silence once they run out); OUT transfers are recorded and
// answered from `writes` when scripted, else accepted whole.
class ScriptedHandle final : public DeviceHandle {
public:
    // Bytes and an error can be scripted together, so a transfer can deliver data and still report
    // a timeout or an interruption.
    struct Read {
        std::vector<std::uint8_t> data;
        std::optional<UsbErrorKind> error;
    };
    std::deque<Read> reads;
    std::deque<BulkOutcome> writes;
    std::vector<std::vector<std::uint8_t>> written;
    // Counts IN transfers that actually reached the handle, so a test can tell packets served from
    // the connection's receive buffer from fresh bus reads.
    int in_calls = 0;

    Device& device() override { return device_; }
    UsbResult<> claim_interface(std::uint8_t) override { return {}; }
    UsbResult<> release_interface(std::uint8_t) override { return {}; }
    UsbResult<std::string> string_descriptor_ascii(std::uint8_t, std::size_t) override {
        return std::unexpected(UsbErrorKind::Pipe);
    }
    // Every transfer in these tests must use a timeout of 5000. Reads must ask for exactly 64
    // bytes, so long scripted streams are cut into 64-byte reads.
    BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned timeout) override {
        EXPECT_EQ(timeout, 5000u);
        if (endpoint == 0x01) {
            written.emplace_back(buffer.begin(), buffer.end());
            // An unscripted write reports the whole buffer as sent with no error, so most tests
            // need to script only the replies.
            if (writes.empty()) return {buffer.size(), std::nullopt};
            BulkOutcome o = writes.front();
            writes.pop_front();
            return o;
        }
        EXPECT_EQ(endpoint, 0x81);
        EXPECT_EQ(buffer.size(), 64u);
        ++in_calls;
        // Running out of scripted reads gives zero bytes plus a timeout. This is how the "silence"
        // case in `ReadFailures` is expressed.
        if (reads.empty()) return {0, UsbErrorKind::Timeout};
        Read r = std::move(reads.front());
        reads.pop_front();
        std::copy(r.data.begin(), r.data.end(), buffer.begin());
        return {r.data.size(), r.error};
    }

private:
    NoDevice device_;
};

// Each test gets a fresh connection around a `ScriptedHandle`. Tests call `SetUp()` again to start
// over between cases.
struct PacketLayer : ::testing::Test {
    ScriptedHandle* script = nullptr;
    std::optional<CalculatorConnection> connection;

    void SetUp() override {
        auto handle = std::make_unique<ScriptedHandle>();
        // `script` is a raw pointer to the handle that `connection` owns. It stays valid only
        // until the next `SetUp()` replaces the connection, which destroys the old handle.
        script = handle.get();
        connection.emplace(std::move(handle), 0);
    }
    // Queues one IN transfer from a hex string, with an optional error delivered alongside its
    // bytes.
    void read(std::string_view hex, std::optional<UsbErrorKind> error = std::nullopt) {
        script->reads.push_back({bytes(hex), error});
    }
};

TEST_F(PacketLayer, TwoPacketsInOneTransferAreReturnedOneByOne) {
    // Holds two raw packets in one transfer: length 2, type 5, payload E0 00 (7 bytes), then
    // length 1, type 2, payload 07 (6 bytes). That makes 13 bytes in all.
    read("00 00 00 02 05 E0 00 00 00 00 01 02 07");
    auto first = dusb::receive_raw_packet(*connection);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->type, 5);
    EXPECT_EQ(first->payload, bytes("E0 00"));
    auto second = dusb::receive_raw_packet(*connection);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->type, 2);
    EXPECT_EQ(second->payload, bytes("07"));
    EXPECT_EQ(script->in_calls, 1);  // the second came from the buffer, not the bus
    EXPECT_TRUE(connection->receive_buffer.empty());
}

// The 4-byte length is split across transfers ("00 00" then "00 03"). It announces 3 payload bytes
// after type 4, so AA must be joined with BB CC from a later read.
TEST_F(PacketLayer, APacketSpreadOverTransfersIsReassembled) {
    read("00 00");
    read("00 03 04 AA");
    read("");  // a zero-length packet in between is not an error
    read("BB CC");
    auto packet = dusb::receive_raw_packet(*connection);
    ASSERT_TRUE(packet) << packet.error();
    EXPECT_EQ(packet->type, 4);
    EXPECT_EQ(packet->payload, bytes("AA BB CC"));
}

// Length 0x100001 is one byte over 1 MiB, so it is refused. The five buffered bytes are kept
// rather than consumed.
TEST_F(PacketLayer, AnnouncedLengthsUpToOneMebibyteAreAccepted) {
    read("00 10 00 01 04");
    auto corrupt = dusb::receive_raw_packet(*connection);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error(),
              "Received a corrupt packet from the calculator. Unplug and reconnect it, then try again.");
    EXPECT_EQ(connection->receive_buffer.size(), 5u);  // left as it was

    // Fresh connection; the same header with length 0x100000 is exactly 1 MiB and must pass.
    SetUp();
    std::vector<std::uint8_t> big = bytes("00 10 00 00 04");
    big.resize(5 + 0x100000, 0x11);
    for (std::size_t at = 0; at < big.size(); at += 64)
        script->reads.push_back({{big.begin() + at, big.begin() + std::min(big.size(), at + 64)}, std::nullopt});
    auto accepted = dusb::receive_raw_packet(*connection);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->payload.size(), 0x100000u);
}

// Each case starts from a fresh connection and its own script of reads. The final check shows that
// seven empty reads before data are tolerated, while eight count as a timeout.
TEST_F(PacketLayer, ReadFailures) {
    struct Case {
        std::vector<ScriptedHandle::Read> reads;
        std::string error;
    };
    // Default-constructed reads carry no bytes and no error, which models zero-length transfers.
    std::vector<ScriptedHandle::Read> eight_empty(8);
    std::vector<ScriptedHandle::Read> seven_empty_then_data(7);
    seven_empty_then_data.push_back({bytes("00 00 00 00 05"), std::nullopt});
    const Case cases[] = {
        {{}, kTimedOutReading},                                           // silence
        {eight_empty, kTimedOutReading},                                  // eight zero-length reads in a row
        {{{{}, UsbErrorKind::Pipe}}, kDisconnectedReading},               // stall
        {{{bytes("00 00"), std::nullopt}, {{}, UsbErrorKind::NoDevice}},  // unplugged mid-packet
         kDisconnectedReading},
        {{{{}, UsbErrorKind::Overflow}}, "Reading data from the calculator: USB error: Overflow"},
    };
    for (const Case& c : cases) {
        SetUp();
        script->reads.assign(c.reads.begin(), c.reads.end());
        auto packet = dusb::receive_raw_packet(*connection);
        ASSERT_FALSE(packet);
        EXPECT_EQ(packet.error(), c.error);
    }
    SetUp();
    script->reads.assign(seven_empty_then_data.begin(), seven_empty_then_data.end());
    EXPECT_TRUE(dusb::receive_raw_packet(*connection));
}

// Four header bytes arrive with a timeout, then the type byte arrives with an interruption. Both
// are kept and form an empty type-5 packet, so neither error aborts the read.
TEST_F(PacketLayer, BytesThatArriveWithATimeOutStillCount) {
    read("00 00 00 00", UsbErrorKind::Timeout);
    read("05", UsbErrorKind::Interrupted);
    auto packet = dusb::receive_raw_packet(*connection);
    ASSERT_TRUE(packet) << packet.error();
    EXPECT_EQ(packet->type, 5);
}

// Type 1 with the 4-byte payload becomes 00 00 00 04 (length), 01 (type), then the payload: 9
// bytes in one write.
TEST_F(PacketLayer, APacketIsWrittenWholeAndPartialWritesAreContinued) {
    ASSERT_TRUE(dusb::send_raw_packet(*connection, 1, bytes("00 00 04 00")));
    ASSERT_EQ(script->written.size(), 1u);
    EXPECT_EQ(script->written[0], bytes("00 00 00 04 01 00 00 04 00"));

    SetUp();
    // The first write takes 4 of the 9 bytes and the second takes 2 with a timeout, leaving 3 for
    // the third. Progress made under a timeout is not a failure, and each retry resumes right
    // after the bytes already taken.
    script->writes = {{4, std::nullopt}, {2, UsbErrorKind::Timeout}, {3, std::nullopt}};
    ASSERT_TRUE(dusb::send_raw_packet(*connection, 1, bytes("00 00 04 00")));
    ASSERT_EQ(script->written.size(), 3u);
    EXPECT_EQ(script->written[1], bytes("01 00 00 04 00"));
    EXPECT_EQ(script->written[2], bytes("00 04 00"));
}

// A write of zero bytes with no error counts as a stall. Zero bytes with a timeout gets the
// timeout wording. Three bytes followed by a lost device still fails, so partial progress does not
// excuse a disconnect.
TEST_F(PacketLayer, WriteFailures) {
    struct Case {
        BulkOutcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {{0, std::nullopt}, "USB write stalled while sending data to the calculator"},
        {{0, UsbErrorKind::Timeout},
         "Sending data to the calculator: the calculator did not respond in time. Make sure it is turned on and idle "
         "on the home screen (press [2nd] [quit]), then try again."},
        {{3, UsbErrorKind::NoDevice},
         "Sending data to the calculator: the calculator was disconnected or stopped responding. Check the USB cable "
         "and try again."},
    };
    for (const Case& c : cases) {
        SetUp();
        script->writes = {c.outcome};
        auto sent = dusb::send_raw_packet(*connection, 5, bytes("E0 00"));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
    }
}

// The 20 bytes go as two pieces. The first is raw length 0x10 with type 3, the virtual header
// (total size 0x14, type 0x000D) and data 00 to 09. The second is length 0x0A with type 4,
// carrying the other 10 bytes. The callback receives cumulative counts after each acknowledged
// piece.
TEST_F(PacketLayer, VirtualPacketsAreCutIntoAcknowledgedPieces) {
    connection->max_raw_payload = 8;  // below the smallest piece: pieces of 16
    std::vector<std::uint8_t> data(20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // One acknowledgement (type 5, E0 00) is scripted for each piece sent.
    read("00 00 00 02 05 E0 00");
    read("00 00 00 02 05 E0 00");
    std::vector<std::size_t> covered;
    auto sent = dusb::send_virtual_packet(*connection, 0x000D, data, [&](std::size_t n) { covered.push_back(n); });
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(script->written.size(), 2u);
    EXPECT_EQ(script->written[0], bytes("00 00 00 10 03  00 00 00 14 00 0D  00 01 02 03 04 05 06 07 08 09"));
    EXPECT_EQ(script->written[1], bytes("00 00 00 0A 04  0A 0B 0C 0D 0E 0F 10 11 12 13"));
    EXPECT_EQ(covered, (std::vector<std::size_t>{10, 20}));
}

// The first piece carries the 6-byte virtual header. So 1012 data bytes fill exactly 1018, and 53
// bytes make 59 plus the 5-byte raw header, which is 64 on the wire.
TEST_F(PacketLayer, PiecesOfAtMost1018BytesEndedByAZeroLengthPacketWhenDue) {
    // The calculator grants 1024 and takes 1018; a write of a multiple of 64 bytes needs a zero-length
    // packet after it, and no piece is ever empty.
    struct Case {
        std::size_t data;
        std::vector<std::size_t> pieces;  // payload bytes of each raw packet
        bool zero_length_packet;          // after the last one
    };
    const Case cases[] = {
        {0, {6}, false},
        {53, {59}, true},  // 64 bytes on the wire
        {1012, {1018}, false},
        {1013, {1018, 1}, false},
        {1071, {1018, 59}, true},
        {1012 + 1018, {1018, 1018}, false},
        {1012 + 3 * 1018, {1018, 1018, 1018, 1018}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        connection->max_raw_payload = 1024;
        // Scripts one acknowledgement per expected piece; a piece without one would read silence
        // and fail.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) read("00 00 00 02 05 E0 00");
        const std::vector<std::uint8_t> data(c.data, 0x42);
        auto sent = dusb::send_virtual_packet(*connection, 0x000D, data);
        ASSERT_TRUE(sent) << c.data << ": " << sent.error();
        std::vector<std::size_t> pieces;
        std::size_t empty_writes = 0;
        for (const auto& w : script->written) {
            if (w.empty()) {
                ++empty_writes;
                continue;
            }
            // Each non-empty write must be a single whole raw packet: 5 header bytes plus the
            // announced payload length.
            EXPECT_EQ(w.size(), 5 + read_be32(w, 0)) << c.data;
            pieces.push_back(read_be32(w, 0));
        }
        EXPECT_EQ(pieces, c.pieces) << c.data;
        EXPECT_EQ(empty_writes, c.zero_length_packet ? 1u : 0u) << c.data;
        if (c.zero_length_packet) {
            EXPECT_TRUE(script->written.back().empty()) << c.data;
        }
        // The last non-empty write carries type 4, marking the end of the virtual packet. Earlier
        // pieces use type 3.
        EXPECT_EQ(script->written[pieces.size() - 1][4], 4) << c.data;  // the last piece ends it
    }
}

TEST_F(PacketLayer, DelayAcknowledgementsAreWaitedOutSixteenInARow) {
    // Raw length 0x0A, type 4, virtual size 4, type 0xBB00, data 0x000003E8. That is 1000 µs.
    const char* delay = "00 00 00 0A 04 00 00 00 04 BB 00 00 00 03 E8";  // wait 1 ms
    // Up to sixteen delays in a row are acknowledged and waited out. A seventeenth is treated as
    // the real reply, so it fails the type check against 0xAA00.
    for (int delays : {1, 16, 17}) {
        SetUp();
        for (int i = 0; i < delays; ++i) read(delay);
        read("00 00 00 07 04 00 00 00 01 AA 00 01");
        auto data = dusb::expect_virtual_packet(*connection, 0xAA00, "transfer request");
        if (delays <= 16) {
            ASSERT_TRUE(data) << delays << ": " << data.error();
            EXPECT_EQ(*data, bytes("01"));
            // One acknowledgement per delay plus one for the awaited packet.
            EXPECT_EQ(script->written.size(), static_cast<std::size_t>(delays + 1));  // each piece acknowledged
        } else {
            ASSERT_FALSE(data);
            EXPECT_EQ(data.error(), "Protocol error during transfer request: expected virtual packet 0xAA00, got 0xBB00");
        }
    }
}

// Waits go through the connection's clock, which here records them instead of sleeping. Each wait
// is capped at 400000 µs, and `waited` accumulates the total.
TEST_F(PacketLayer, EachDelayIsWaitedAtMost400MillisecondsOnTheConnectionsClock) {
    testing::RecordingWaitClock clock;
    connection->wait_clock = &clock;
    // 0xFFFFFFFF µs is capped to 400000; 0x00061A80 is exactly 400000 and passes unchanged; 1 µs
    // is kept as is. That totals 800001 µs.
    read("00 00 00 0A 04 00 00 00 04 BB 00 FF FF FF FF");  // 71 minutes
    read("00 00 00 0A 04 00 00 00 04 BB 00 00 06 1A 80");  // 400 ms exactly
    read("00 00 00 0A 04 00 00 00 04 BB 00 00 00 00 01");  // 1 µs
    read("00 00 00 07 04 00 00 00 01 AA 00 01");
    auto data = dusb::expect_virtual_packet(*connection, 0xAA00, "transfer request");
    ASSERT_TRUE(data) << data.error();
    using std::chrono::microseconds;
    EXPECT_EQ(clock.waits, (std::vector<microseconds>{microseconds(400000), microseconds(400000), microseconds(1)}));
    EXPECT_EQ(connection->waited, microseconds(800001));
}

TEST_F(PacketLayer, APieceAnsweredWithAnythingButAnAcknowledgementFails) {
    // A type-4 raw packet arrives where an acknowledgement (type 5) was required.
    read("00 00 00 02 04 E0 00");
    auto sent = dusb::send_virtual_packet(*connection, 0x0001, dusb::kSetModeData);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Protocol error: expected acknowledgement from the calculator, got raw packet type 0x04");
}

// Each case runs on a fresh connection. Every write must be an acknowledgement, and the number of
// writes shows which pieces were acknowledged.
TEST_F(PacketLayer, ReceivedVirtualPackets) {
    struct Case {
        std::vector<const char*> reads;
        std::optional<std::uint16_t> type;  // nullopt: fails with `error`
        std::string data_or_error;
        int acknowledgements;
    };
    // The second case splits the 6-byte virtual header across pieces: "00 00 00" in a type-3
    // piece, then "02 00 08" in the final piece. That gives size 2 and type 0x0008.
    const Case cases[] = {
        {{"00 00 00 08 04 00 00 00 02 AA 00 01 02"}, 0xAA00, "01 02", 1},
        // over several pieces, each acknowledged
        {{"00 00 00 03 03 00 00 00", "00 00 00 05 04 02 00 08 01 02"}, 0x0008, "01 02", 2},
        // more data than announced is cut; less is accepted as it came
        {{"00 00 00 09 04 00 00 00 02 AA 00 01 02 03"}, 0xAA00, "01 02", 1},
        {{"00 00 00 07 04 00 00 00 09 AA 00 01"}, 0xAA00, "01", 1},
        {{"00 00 00 05 04 00 00 00 00 AA"}, std::nullopt, "Received a truncated virtual packet from the calculator", 1},
        {{"00 00 00 02 05 E0 00"},
         std::nullopt,
         "Protocol error: expected virtual data from the calculator, got raw packet type 0x05",
         0},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const char* r : c.reads) read(r);
        auto packet = dusb::receive_virtual_packet(*connection);
        ASSERT_EQ(packet.has_value(), c.type.has_value()) << c.reads[0];
        if (c.type) {
            EXPECT_EQ(packet->type, *c.type);
            EXPECT_EQ(packet->data, bytes(c.data_or_error));
        } else {
            EXPECT_EQ(packet.error(), c.data_or_error);
        }
        EXPECT_EQ(script->written.size(), static_cast<std::size_t>(c.acknowledgements));
        for (const auto& w : script->written) EXPECT_EQ(w, bytes("00 00 00 02 05 E0 00"));
    }
}

// Sixteen empty type-3 pieces are acknowledged and the data after them is accepted, giving 17
// acknowledgements. A seventeenth empty piece is refused as corrupt.
TEST_F(PacketLayer, EmptyPiecesEndAVirtualPacketOnlyWhenTheyKeepComing) {
    // A device that answers every acknowledgement with another empty piece never reaches the size limit.
    for (int empty : {16, 17}) {
        SetUp();
        for (int i = 0; i < empty; ++i) read("00 00 00 00 03");
        read("00 00 00 08 04 00 00 00 02 AA 00 01 02");
        auto packet = dusb::receive_virtual_packet(*connection);
        if (empty == 16) {
            ASSERT_TRUE(packet) << packet.error();
            EXPECT_EQ(packet->data, bytes("01 02"));
            EXPECT_EQ(script->written.size(), 17u);
        } else {
            ASSERT_FALSE(packet);
            EXPECT_EQ(packet.error(),
                      "Received a corrupt packet from the calculator. Unplug and reconnect it, then try again.");
            EXPECT_EQ(script->written.size(), 16u);  // the seventeenth is not acknowledged
        }
    }
}

// The announced size 0x7FFFFA plus the 6-byte header totals 8 MiB. Capacity stays within
// `kReceiveReservation`, so the announced size does not drive the allocation.
TEST_F(PacketLayer, AClaimOfMegabytesReservesNoMoreThanAnAnswerHolds) {
    // The first piece announces 8 MiB of data; two bytes follow and the packet ends.
    read("00 00 00 07 03 00 7F FF FA AA 00 01");
    read("00 00 00 01 04 02");
    auto packet = dusb::receive_virtual_packet(*connection);
    ASSERT_TRUE(packet) << packet.error();
    EXPECT_EQ(packet->data, bytes("01 02"));
    EXPECT_LE(packet->data.capacity(), dusb::kReceiveReservation);
}

TEST_F(PacketLayer, AVirtualPacketOverEightMebibytesIsRefusedUnacknowledged) {
    // Eight full pieces of 1 MiB reach the limit exactly; one more byte goes over.
    std::vector<std::uint8_t> piece = bytes("00 10 00 00 03");
    // Each piece is a type-3 raw packet of exactly 1 MiB of zeros. The first piece's zeros double
    // as a virtual header.
    piece.resize(5 + 0x100000, 0);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 8; ++i) stream.insert(stream.end(), piece.begin(), piece.end());
    auto last = bytes("00 00 00 01 04 00");
    stream.insert(stream.end(), last.begin(), last.end());
    for (std::size_t at = 0; at < stream.size(); at += 64)
        script->reads.push_back({{stream.begin() + at, stream.begin() + std::min(stream.size(), at + 64)}, std::nullopt});
    auto packet = dusb::receive_virtual_packet(*connection);
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error(),
              "The calculator sent an oversized response; aborting to protect memory. Unplug and reconnect it, then "
              "try again.");
    // All eight full pieces are acknowledged; the final one-byte piece that crosses the limit is
    // not.
    EXPECT_EQ(script->written.size(), 8u);
}

// 0xEE00 is treated as an error packet carrying a two-byte code. With no data or only one byte,
// the code is reported as 0x0000. Any other type than the expected one is a protocol error naming
// both types.
TEST_F(PacketLayer, ExpectedPacketsErrorPacketsAndStrangers) {
    struct Case {
        const char* reply;
        std::string error;  // empty: success
    };
    const std::string advice =
        "Make sure it is on the home screen (not inside an app, menu, or a running program) and has enough free memory, "
        "then try again.";
    const Case cases[] = {
        {"00 00 00 06 04 00 00 00 00 AA 00", ""},
        {"00 00 00 08 04 00 00 00 02 EE 00 00 0E", "The calculator rejected the transfer request (DUSB error 0x000E). " + advice},
        {"00 00 00 06 04 00 00 00 00 EE 00", "The calculator rejected the transfer request (DUSB error 0x0000). " + advice},
        {"00 00 00 07 04 00 00 00 01 EE 00 12", "The calculator rejected the transfer request (DUSB error 0x0000). " + advice},
        {"00 00 00 06 04 00 00 00 00 00 12", "Protocol error during transfer request: expected virtual packet 0xAA00, got 0x0012"},
    };
    for (const Case& c : cases) {
        SetUp();
        read(c.reply);
        auto data = dusb::expect_virtual_packet(*connection, 0xAA00, "transfer request");
        if (c.error.empty()) EXPECT_TRUE(data) << data.error();
        else {
            ASSERT_FALSE(data) << c.reply;
            EXPECT_EQ(data.error(), c.error);
        }
    }
}

// Every attempt first writes the type-1 request offering 1024 (00 00 04 00). The reply must be
// type 2 with at least four payload bytes. Any accepted value is capped at 1024, and on failure
// `max_raw_payload` keeps its default of 64.
TEST_F(PacketLayer, BufferSizeNegotiation) {
    struct Case {
        const char* reply;
        std::size_t payload;  // 0: fails with `error`
        std::string error;
    };
    const std::string unexpected =
        "Unexpected response from the calculator during buffer-size negotiation. Unplug and reconnect it, then try "
        "again.";
    const Case cases[] = {
        {"00 00 00 04 02 00 00 10 00", 1024, ""},  // 4096 is capped
        {"00 00 00 04 02 00 00 00 FA", 250, ""},
        {"00 00 00 06 02 00 00 00 08 FF FF", 8, ""},  // extra payload is ignored
        {"00 00 00 04 02 00 00 00 00", 0, "Calculator allocated a zero-size transfer buffer"},
        {"00 00 00 03 02 00 00 04", 0, unexpected},
        {"00 00 00 04 05 00 00 04 00", 0, unexpected},
    };
    for (const Case& c : cases) {
        SetUp();
        read(c.reply);
        auto negotiated = dusb::negotiate_buffer_size(*connection);
        ASSERT_EQ(script->written.size(), 1u);
        EXPECT_EQ(script->written[0], bytes("00 00 00 04 01 00 00 04 00"));
        if (c.payload != 0) {
            ASSERT_TRUE(negotiated) << negotiated.error();
            EXPECT_EQ(connection->max_raw_payload, c.payload);
        } else {
            ASSERT_FALSE(negotiated);
            EXPECT_EQ(negotiated.error(), c.error);
            EXPECT_EQ(connection->max_raw_payload, 64u);
        }
    }
}

}  // namespace
}  // namespace corvane::usb
