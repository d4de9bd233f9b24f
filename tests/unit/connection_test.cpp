/*
 * Drives opening a calculator connection, reading its identity, and the detect and identify
 * commands against a simulated bus and calculator. Each case sets CalculatorConfig fields or
 * injects a staged ReplyFault, then builds a fresh CalculatorBench from that config and makes one
 * call. It checks the exact value or user-facing error text, and then the simulator's recording:
 * packets on the wire, buffer-size requests, protocol violations, open and release counts. Most
 * tests are tables of cases run in a loop, so each fault maps to one message. sha256_16 produces
 * the expected identity for a calculator that has no serial string.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "common/hex.h"
#include "unit/test_support.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using testing::CalculatorBench;

// Held as a std::string so the EXPECT_EQ calls and Case fields compare it as text.
const std::string kNotFound(kCalculatorNotFound);

// Expected identity for a calculator without a serial: the SHA-256 of the text, cut down to its
// first 8 of 32 digest bytes.
std::string sha256_16(std::string_view text) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    // 8 bytes at two lowercase hex digits each give 16 characters, as checked at 589.
    return hex_bytes_lower(std::span(digest, 8));
}

TEST(OpenConnection, OpensNegotiatesAndGreetsTheCalculator) {
    CalculatorBench bench;
    auto connection = open_connection(bench.bus);
    ASSERT_TRUE(connection) << connection.error();
    // The negotiated payload size equals the 1024 the connection asked for in its only buffer-size
    // request, checked at 375.
    EXPECT_EQ(connection->max_raw_payload, 1024u);
    EXPECT_EQ(connection->interface_number(), 0);

    auto r = bench.calculator->recording();
    EXPECT_EQ(r.buffer_size_requests, (std::vector<std::uint32_t>{1024}));
    ASSERT_EQ(r.virtual_packets.size(), 1u);
    EXPECT_EQ(r.virtual_packets[0].type, 0x0001);
    // The greeting is compared byte for byte, so any change to the packet layout shows up here.
    EXPECT_EQ(r.virtual_packets[0].data, testing::bytes("00 03 00 01 00 00 00 00 07 D0"));
    EXPECT_TRUE(r.violations.empty());

    // close_connection takes the connection by move. Exactly one release afterwards shows that
    // closing does not release the interface twice.
    close_connection(std::move(*connection));
    EXPECT_TRUE(bench.all_released());
    EXPECT_EQ(bench.calculator->recording().releases, 1u);
}

TEST(OpenConnection, FindsTheFirstCalculatorAndIgnoresOtherDevices) {
    sim::SimulatedBus bus;
    auto first = std::make_shared<sim::SimulatedCalculator>();
    CalculatorConfig second_config;
    second_config.bus_number = 2;
    auto second = std::make_shared<sim::SimulatedCalculator>(second_config);
    // Non-calculator devices come first on the bus, so the search has to skip them. This includes
    // one whose descriptor cannot be read.
    bus.add(std::make_shared<sim::OtherDevice>(0x0451, 0xE003));       // another TI product
    bus.add(std::make_shared<sim::OtherDevice>(0x0451, 0xE008, true));  // unreadable descriptor: skipped
    bus.add(first);
    bus.add(second);
    auto connection = open_connection(bus);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(&connection->handle().device(), first.get());
    // The second calculator is never opened, so the search stops at the first match.
    EXPECT_EQ(second->recording().opens, 0u);
}

TEST(OpenConnection, FailuresCloseWhatWasOpened) {
    // Errors read "<step>: <reason>". Sharing this suffix shows that the step prefix alone tells
    // opening, reading and sending apart.
    const std::string stalled =
        ": the calculator was disconnected or stopped responding. Check the USB cable and try again.";
    const std::string timed_out =
        "Reading data from the calculator: the calculator did not respond in time. Make sure it is turned on and idle "
        "on the home screen (press [2nd] [quit]), then try again.";
    struct Case {
        const char* what;
        std::function<void(CalculatorConfig&)> configure;
        std::string error;
    };
    // Each case injects one failure. The loop requires the exact text, no leaked handles and no
    // protocol violations.
    const Case cases[] = {
        {"access denied when opening", [](CalculatorConfig& c) { c.open_error = UsbErrorKind::Access; },
         "Opening the calculator: USB access was denied. The calculator driver may be missing or broken \u2014 use "
         "\"Fix Driver\" in the app to install the correct driver, then reconnect the calculator."},
        {"gone when opening", [](CalculatorConfig& c) { c.open_error = UsbErrorKind::NotFound; },
         "Opening the calculator" + stalled},
        {"unreadable configuration", [](CalculatorConfig& c) { c.config_error = UsbErrorKind::MalformedDescriptor; },
         "Reading the USB configuration: USB error: Malformed descriptor"},
        {"no interface", [](CalculatorConfig& c) { c.no_interfaces = true; }, "No USB interface found on the calculator"},
        {"claimed elsewhere", [](CalculatorConfig& c) { c.claim_error = UsbErrorKind::Busy; },
         "Claiming the USB interface: the calculator is in use by another application (for example TI Connect CE). "
         "Close it and try again."},
        {"silent calculator", [](CalculatorConfig& c) { c.faults = {{Stage::BufferSize, ReplyFault::silence()}}; },
         timed_out},
        {"zero buffer", [](CalculatorConfig& c) { c.granted_buffer_size = 0; },
         "Calculator allocated a zero-size transfer buffer"},
        {"odd negotiation reply",
         [](CalculatorConfig& c) {
             // The same stage is given two different malformed raw replies. This one gives the
             // "unexpected response" text, while the one at 437 gives the corrupt-packet text.
             c.faults = {{Stage::BufferSize, ReplyFault::raw_bytes(testing::bytes("00 00 00 02 02 04 00"))}};
         },
         "Unexpected response from the calculator during buffer-size negotiation. Unplug and reconnect it, then try "
         "again."},
        {"corrupt length",
         [](CalculatorConfig& c) {
             c.faults = {{Stage::BufferSize, ReplyFault::raw_bytes(testing::bytes("FF FF FF FF 02"))}};
         },
         "Received a corrupt packet from the calculator. Unplug and reconnect it, then try again."},
        {"handshake refused", [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::error_packet(0x0004)}}; },
         "The calculator rejected the connection handshake (DUSB error 0x0004). Make sure it is on the home screen (not "
         "inside an app, menu, or a running program) and has enough free memory, then try again."},
        {"handshake answered oddly",
         [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::virtual_packet(0xAA00, {})}}; },
         "Protocol error during connection handshake: expected virtual packet 0x0012, got 0xAA00"},
        {"unplugged mid-reply",
         [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::disconnect_mid_reply()}}; },
         "Reading data from the calculator" + stalled},
        {"unplugged while greeting", [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::disconnect()}}; },
         "Reading data from the calculator" + stalled},
        {"cable pulled after 7 bytes", [](CalculatorConfig& c) { c.disconnect_after_bytes = 7; },
         "Sending data to the calculator" + stalled},
        {"eight empty reads",
         [](CalculatorConfig& c) { c.faults = {{Stage::BufferSize, ReplyFault::zero_length_reads(8)}}; }, timed_out},
    };
    // A fresh config and bench for each case, so no fault or open handle carries over into the
    // next case.
    for (const Case& c : cases) {
        CalculatorConfig config;
        c.configure(config);
        CalculatorBench bench(config);
        auto connection = open_connection(bench.bus);
        ASSERT_FALSE(connection) << c.what;
        EXPECT_EQ(connection.error(), c.error) << c.what;
        // Even when opening fails part way, whatever was opened must already be released when the
        // error comes back.
        EXPECT_TRUE(bench.all_released()) << c.what;
        EXPECT_TRUE(bench.calculator->recording().violations.empty()) << c.what;
    }
}

// Each case changes only how reply bytes are split, merged or delayed. Reading must still give the
// default identity 0A1B2C3D4E, so reassembly does not depend on read boundaries.
TEST(OpenConnection, TolerantOfHowTheBytesArrive) {
    struct Case {
        const char* what;
        std::function<void(CalculatorConfig&)> configure;
    };
    const Case cases[] = {
        {"three bytes per read", [](CalculatorConfig& c) { c.in_chunk_limit = 3; }},
        {"answers merged into one read", [](CalculatorConfig& c) { c.merge_replies = true; }},
        {"answers in tiny pieces", [](CalculatorConfig& c) { c.reply_piece_size = 2; }},
        {"seven empty reads first",
         [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::zero_length_reads(7)}}; }},
        {"granted 250", [](CalculatorConfig& c) { c.granted_buffer_size = 250; }},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        c.configure(config);
        CalculatorBench bench(config);
        auto connection = open_connection(bench.bus);
        ASSERT_TRUE(connection) << c.what << ": " << connection.error();
        auto id = read_calculator_id(*connection);
        // value_or(error) puts the error text into a failing comparison instead of hiding it.
        EXPECT_EQ(id.value_or(id.error()), "0A1B2C3D4E") << c.what;
    }
}

// While the first connection holds the interface, get_calculator_id fails at the claim step. Once
// it is closed, the same call succeeds and leaves nothing open.
TEST(OpenConnection, ACalculatorInUseCannotBeClaimedAgain) {
    CalculatorBench bench;
    auto first = open_connection(bench.bus);
    ASSERT_TRUE(first);
    auto second = get_calculator_id(bench.context, bench.link());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Claiming the USB interface: the calculator is in use by another application (for example TI Connect "
              "CE). Close it and try again.");
    close_connection(std::move(*first));
    EXPECT_TRUE(get_calculator_id(bench.context, bench.link()));
    EXPECT_TRUE(bench.all_released());
}

TEST(OpenConnection, NoCalculatorOnTheBus) {
    sim::SimulatedBus bus;
    bus.add(std::make_shared<sim::OtherDevice>(0x0451, 0xE001));
    auto connection = open_connection(bus);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), kNotFound);

    // The enumeration failure applies to this same bus from here on, and its error keeps the
    // "Enumerating USB devices" prefix.
    bus.fail_enumeration(UsbErrorKind::NoMem);
    connection = open_connection(bus);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "Enumerating USB devices: USB error: Insufficient memory");
}

// The identity falls back in order: the calculator's parameter reply in uppercase hex, then the
// USB serial string, then a hash of the port. An unreadable serial, or one that is not UTF-8,
// gives "UNKNOWN".
TEST(CalculatorIdentity, FromTheCalculatorOrTheDescriptors) {
    // The hashed text is 0451E008 followed by the bus number and device address, two uppercase hex
    // digits each. Bus 1 and address 3 give 0103 (cases at 553-554); bus 0x1A and address 0xB give
    // 1A0B (at 561-562).
    const std::string by_port = sha256_16("0451E0080103");
    struct Case {
        const char* what;
        std::function<void(CalculatorConfig&)> configure;
        std::string identity;
    };
    // Bytes 0x0A, 0x1B, 0xFF become "0A1BFF": two uppercase hex digits per byte, with no
    // separators.
    const Case cases[] = {
        {"parameter reply", [](CalculatorConfig& c) { c.identity = {0x0A, 0x1B, 0xFF}; }, "0A1BFF"},
        {"error packet: serial", [](CalculatorConfig& c) { c.faults = {{Stage::Parameter, ReplyFault::error_packet(1)}}; },
         "0A0B0C0D0E0F"},
        {"empty identity: serial", [](CalculatorConfig& c) { c.identity = {}; }, "0A0B0C0D0E0F"},
        {"status byte set",
         [](CalculatorConfig& c) {
             // The hand-built parameter replies that fall back to the serial are the one with a
             // set status byte and the one shorter than it announces. Only the "just long enough"
             // reply at 543 is accepted, and it yields "AB".
             c.faults = {{Stage::Parameter, ReplyFault::virtual_packet(0x0008, testing::bytes("00 01 00 05 01 00 01 AB"))}};
         },
         "0A0B0C0D0E0F"},
        {"shorter than announced",
         [](CalculatorConfig& c) {
             c.faults = {{Stage::Parameter, ReplyFault::virtual_packet(0x0008, testing::bytes("00 01 00 05 00 00 03 AB"))}};
         },
         "0A0B0C0D0E0F"},
        {"just long enough",
         [](CalculatorConfig& c) {
             c.faults = {{Stage::Parameter, ReplyFault::virtual_packet(0x0008, testing::bytes("FF FF FF FF 00 00 01 AB"))}};
         },
         "AB"},
        {"wrong type", [](CalculatorConfig& c) { c.faults = {{Stage::Parameter, ReplyFault::virtual_packet(0x0012, {})}}; },
         "0A0B0C0D0E0F"},
        {"silence", [](CalculatorConfig& c) { c.faults = {{Stage::Parameter, ReplyFault::silence()}}; }, "0A0B0C0D0E0F"},
        {"no serial: port hash",
         [](CalculatorConfig& c) {
             c.identity = {};
             c.serial.reset();
             c.bus_number = 1;
             c.device_address = 3;
         },
         by_port},
        {"no serial, other port",
         [](CalculatorConfig& c) {
             c.identity = {};
             c.serial.reset();
             c.bus_number = 0x1A;
             c.device_address = 0xB;
         },
         sha256_16("0451E0081A0B")},
        {"unreadable serial",
         [](CalculatorConfig& c) {
             c.identity = {};
             // An error reading the serial still gives a successful identity, "UNKNOWN", rather
             // than a failed call.
             c.serial_error = UsbErrorKind::Pipe;
         },
         "UNKNOWN"},
        {"serial not UTF-8",
         [](CalculatorConfig& c) {
             c.identity = {};
             c.serial = std::string("AB\xFF");
         },
         "UNKNOWN"},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        c.configure(config);
        CalculatorBench bench(config);
        auto connection = open_connection(bench.bus);
        ASSERT_TRUE(connection) << c.what << ": " << connection.error();
        auto id = read_calculator_id(*connection);
        ASSERT_TRUE(id) << c.what << ": " << id.error();
        EXPECT_EQ(*id, c.identity) << c.what;
        // Falling back to descriptors does not close the connection.
        EXPECT_TRUE(connection->is_open());
    }
    EXPECT_EQ(by_port.size(), 16u);
}

TEST(CalculatorIdentity, ParameterRequestBytes) {
    CalculatorBench bench;
    auto connection = open_connection(bench.bus);
    ASSERT_TRUE(connection);
    // Clearing after opening leaves only the identity exchange in the recording.
    bench.calculator->clear_recording();
    ASSERT_TRUE(read_calculator_id(*connection));
    auto r = bench.calculator->recording();
    ASSERT_EQ(r.raw_packets.size(), 2u);  // the request in one piece, then our acknowledgement of the reply
    // The gap in the literal separates the request from the acknowledgement.
    EXPECT_EQ(r.wire_out, testing::bytes("00 00 00 0A 04 00 00 00 04 00 07 00 01 00 05   00 00 00 02 05 E0 00"));
}

// detect_calculator succeeds even without a calculator and reports connected false.
// get_calculator_id instead returns the error text, so the identity field holds either a JSON dump
// or that text.
TEST(CalculatorCommands, DetectAndIdentify) {
    struct Case {
        const char* what;
        std::function<void(CalculatorConfig&)> configure;
        bool present;
        std::string detected;
        std::string identity;  // the answer, or the error text
    };
    const std::string disconnected_reading =
        "Reading data from the calculator: the calculator was disconnected or stopped responding. Check the USB cable "
        "and try again.";
    const Case cases[] = {
        {"plugged in", [](CalculatorConfig&) {}, true,
         R"({"connected":true,"model":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"})", "\"0A1B2C3D4E\""},
        {"absent", [](CalculatorConfig&) {}, false,
         R"({"connected":false,"model":"","calculator_id":"","os_version":""})", kNotFound},
        {"handshake fails", [](CalculatorConfig& c) { c.faults = {{Stage::SetMode, ReplyFault::disconnect_mid_reply()}}; },
         true, R"({"connected":false,"model":"","calculator_id":"","os_version":""})", disconnected_reading},
        {"descriptor unreadable once open",
         [](CalculatorConfig& c) {
             // Once the connection is open, detect still reports it as connected, with "unknown"
             // and "5.x" for id and version. get_calculator_id, however, fails on the descriptor
             // read.
             c.identity = {};
             c.descriptor_fails_when_open = true;
         },
         true, R"({"connected":true,"model":"TI-84 Plus CE","calculator_id":"unknown","os_version":"5.x"})",
         "Reading the device descriptor: the calculator was disconnected or stopped responding. Check the USB cable and "
         "try again."},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        c.configure(config);
        CalculatorBench bench(config);
        // The absent case stays unplugged for both calls, so get_calculator_id gets the not-found
        // text.
        if (!c.present) bench.calculator->unplug();
        auto detected = detect_calculator(bench.context, bench.link());
        ASSERT_TRUE(detected) << c.what;
        EXPECT_EQ(detected->dump(), c.detected) << c.what;

        if (c.present) bench.calculator->replug();
        // The case's config is set again so the second command meets the same faults that detect
        // did.
        bench.calculator->set_config(config);
        auto identity = get_calculator_id(bench.context, bench.link());
        EXPECT_EQ(identity ? identity->dump() : identity.error(), c.identity) << c.what;
        EXPECT_TRUE(bench.all_released()) << c.what;
        // Neither command emits any events.
        EXPECT_EQ(bench.events.count(), 0u);
    }
}

}  // namespace
}  // namespace corvane::usb
