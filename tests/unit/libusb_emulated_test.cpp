// The product's libusb adapter against the simulated calculator on an emulated USB bus: the system's
// libusb, usbdevfs ioctls answered by umockdev, the calculator behind them. One process runs every
// case, as libusb's context is process-wide; the bus is made before the first libusb call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "core/events.h"
#include "core/command_surface.h"
#include "core/runtime.h"
#include "sim/simulated_calculator.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"
#include "usb/libusb_backend.h"
#include "usb/send_variable.h"
#include "sim/usb_emulation.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using sim::StageFault;
using usb::UsbErrorKind;

// The calculator sits at an unusual port, so that an identity made from the port shows where it came from.
constexpr std::uint8_t kBus = 3;
constexpr std::uint8_t kAddress = 0x2A;

// The calculator's bulk endpoints, and the exchange that opens every session: a buffer-size request
// for 1024 bytes and the calculator's grant of 1024.
constexpr std::uint8_t kOut = 0x01;
constexpr std::uint8_t kIn = 0x81;
const std::vector<std::uint8_t> kBufferSizeRequest = {0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04, 0x00};
const std::vector<std::uint8_t> kBufferSizeGrant = {0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x04, 0x00};

CalculatorConfig calculator_at_port() {
    CalculatorConfig config;
    config.bus_number = kBus;
    config.device_address = kAddress;
    config.record_traffic = true;  // the tests read what arrived
    return config;
}

std::shared_ptr<sim::SimulatedCalculator> the_calculator;
std::unique_ptr<sim::EmulatedUsbBus> the_bus;

class EmulatedBus final : public testing::Environment {
public:
    void SetUp() override {
        the_calculator = std::make_shared<sim::SimulatedCalculator>(calculator_at_port());
        auto bus = sim::EmulatedUsbBus::create({the_calculator});
        ASSERT_TRUE(bus) << bus.error();
        the_bus = std::move(*bus);
    }
    void TearDown() override {
        the_bus.reset();
        the_calculator.reset();
    }
};

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) noexcept override {
        try {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(event), payload);
        } catch (...) {
        }
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

class LibusbEmulated : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(use(calculator_at_port())); }
    void TearDown() override { expect_link_left_tidy(); }

    sim::SimulatedCalculator& calculator() { return *the_calculator; }

    // The calculator plugged in with `config`, its device back on the bus as `config` describes it,
    // nothing recorded yet.
    void use(const CalculatorConfig& config) {
        expect_link_left_tidy();
        calculator().replug();
        calculator().set_config(config);
        calculator().clear_recording();
        auto reconnected = the_bus->reconnect(calculator());
        ASSERT_TRUE(reconnected) << reconnected.error();
    }

    // Whatever happened, the link closed every handle it opened, released every interface it claimed
    // and sent nothing a calculator refuses. A close reaches the calculator a moment after
    // libusb_close returns, when umockdev notices the closed file.
    void expect_link_left_tidy() {
        sim::Recording recording = calculator().recording();
        for (auto deadline = std::chrono::steady_clock::now() + 2s;
             recording.closes < recording.opens && std::chrono::steady_clock::now() < deadline;
             recording = calculator().recording())
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(recording.closes, recording.opens);
        EXPECT_EQ(recording.releases, recording.claims);
        for (const std::string& violation : recording.violations)
            ADD_FAILURE() << "the calculator refused " << violation;
    }

    // The calculator's device opened and claimed through the adapter, to talk to it byte by byte.
    Result<usb::CalculatorConnection> claim_calculator() {
        auto devices = usb.devices();
        if (!devices) return fail("no device list");
        for (const auto& device : *devices) {
            auto descriptor = device->device_descriptor();
            if (!descriptor || descriptor->vendor_id != 0x0451 || descriptor->product_id != 0xE008) continue;
            auto handle = device->open();
            if (!handle) return fail("cannot open: " + std::string(usb::usb_error_text(handle.error())));
            if (auto claimed = (*handle)->claim_interface(0); !claimed)
                return fail("cannot claim: " + std::string(usb::usb_error_text(claimed.error())));
            return usb::CalculatorConnection(std::move(*handle), 0);
        }
        return fail("no calculator on the bus");
    }

    usb::LibusbBackend usb;
};

TEST_F(LibusbEmulated, ReadsTheCalculatorIdentity) {
    const StageFault refused{Stage::Parameter, ReplyFault::error_packet(0x0004)};
    struct Case {
        const char* source;
        std::function<void(CalculatorConfig&)> configure;
        std::string identity;
    };
    const Case cases[] = {
        {"the answer to the identity request", [](CalculatorConfig&) {}, "0A1B2C3D4E"},
        {"the serial string, the request being refused", [&](CalculatorConfig& c) { c.faults = {refused}; },
         "0A0B0C0D0E0F"},
        // The first 8 bytes of SHA-256("0451E008032A"): vendor, product, bus 3, address 0x2A.
        {"the ids and port, for a calculator without a serial string",
         [&](CalculatorConfig& c) {
             c.faults = {refused};
             c.serial.reset();
         },
         "7a7557c128a0b468"},
        {"nothing, the serial string stalling",
         [&](CalculatorConfig& c) {
             c.faults = {refused};
             c.serial_error = UsbErrorKind::Pipe;
         },
         "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        CalculatorConfig config = calculator_at_port();
        c.configure(config);
        ASSERT_NO_FATAL_FAILURE(use(config));

        auto connection = usb::open_connection(usb);
        ASSERT_TRUE(connection) << connection.error();
        auto identity = usb::read_calculator_id(*connection);
        usb::close_connection(std::move(*connection));
        ASSERT_TRUE(identity) << identity.error();
        EXPECT_EQ(*identity, c.identity);
    }
}

TEST_F(LibusbEmulated, DetectCalculatorAnswers) {
    struct Case {
        bool plugged_in;
        std::string answer;
    };
    const Case cases[] = {
        {true,
         R"({"connected":true,"model":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"})"},
        // Unplugged, the calculator leaves libusb's device list.
        {false, R"({"connected":false,"model":"","calculator_id":"","os_version":""})"},
    };
    Runtime runtime;
    RecordingSink events;
    CommandContext context{runtime, events};
    const usb::LinkServices link{usb, {}, [] { return false; }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugged_in ? "plugged in" : "unplugged");
        ASSERT_NO_FATAL_FAILURE(use(calculator_at_port()));
        if (!c.plugged_in) {
            calculator().unplug();
            ASSERT_TRUE(the_bus->reconnect(calculator()));
        }
        auto answer = usb::detect_calculator(context, link);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), c.answer);
    }
    EXPECT_TRUE(events.events().empty());
}

TEST_F(LibusbEmulated, SendsAVariableExactly) {
    std::vector<std::uint8_t> contents(3000);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7 + 3);

    RecordingSink events;
    auto connection = usb::open_connection(usb);
    ASSERT_TRUE(connection) << connection.error();
    auto sent = usb::send_variable(*connection, "PRGM", contents, &events, 0.0, 1.0);
    usb::close_connection(std::move(*connection));
    ASSERT_TRUE(sent) << sent.error();

    const sim::Recording recording = calculator().recording();
    ASSERT_EQ(recording.requests.size(), 1u);
    const sim::TransferRequest& request = recording.requests.front();
    EXPECT_EQ(std::string(request.name.begin(), request.name.end()), "PRGM");
    EXPECT_EQ(request.size, 3000u);
    EXPECT_EQ(request.variable_type, 0x05);
    EXPECT_FALSE(request.archived);
    ASSERT_EQ(recording.contents.size(), 1u);
    EXPECT_EQ(recording.contents.front(), contents);
    EXPECT_EQ(recording.end_of_transmissions, 1u);

    // Every step reported in order, the contents once per 1 KiB piece the calculator acknowledged.
    std::vector<std::string> stages;
    std::vector<double> progress;
    std::string last_message;
    for (const auto& [event, payload] : events.events()) {
        EXPECT_EQ(event, "transfer-progress");
        stages.push_back(payload.at("stage").get<std::string>());
        progress.push_back(payload.at("progress").get<double>());
        if (stages.back() == "transferring") last_message = payload.at("message").get<std::string>();
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "handshake", "handshake", "transferring",
                                                "transferring", "transferring", "finalizing", "complete"}));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(last_message, "Sending PRGM (2 of 2 KB)...");
}

TEST_F(LibusbEmulated, OpenFailuresReachTheUserAsTheirSentence) {
    struct Case {
        const char* fault;
        std::function<void(CalculatorConfig&)> configure;
        std::string message_start;
    };
    const Case cases[] = {
        {"the handshake answered with an error packet",
         [](CalculatorConfig& c) {
             c.faults = {{Stage::SetMode, ReplyFault::error_packet(0x0012)}};
         },
         "The calculator rejected the connection handshake (DUSB error 0x0012)."},
        {"the cable pulled in the middle of the buffer-size answer",
         [](CalculatorConfig& c) {
             c.faults = {{Stage::BufferSize, ReplyFault::disconnect_mid_reply()}};
         },
         "Reading data from the calculator: the calculator was disconnected or stopped responding. Check the "
         "USB "
         "cable and try again."},
        {"the interface held by another program",
         [](CalculatorConfig& c) { c.claim_error = UsbErrorKind::Busy; },
         "Claiming the USB interface: the calculator is in use by another application"},
        {"a stall on the first write",
         [](CalculatorConfig& c) {
             c.disconnect_after_bytes = 0;
             c.disconnect_error = UsbErrorKind::Pipe;
         },
         "Sending data to the calculator: the calculator was disconnected or stopped responding."},
        {"a bus error on the first read",
         [](CalculatorConfig& c) {
             c.disconnect_after_bytes = kBufferSizeRequest.size();
             c.disconnect_error = UsbErrorKind::Io;
         },
         "Reading data from the calculator: the calculator was disconnected or stopped responding."},
        {"an overflow on the first read",
         [](CalculatorConfig& c) {
             c.disconnect_after_bytes = kBufferSizeRequest.size();
             c.disconnect_error = UsbErrorKind::Overflow;
         },
         "Reading data from the calculator: USB error: Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CalculatorConfig config = calculator_at_port();
        c.configure(config);
        ASSERT_NO_FATAL_FAILURE(use(config));

        auto connection = usb::open_connection(usb);
        ASSERT_FALSE(connection);
        EXPECT_TRUE(connection.error().starts_with(c.message_start)) << connection.error();
    }
}

TEST_F(LibusbEmulated, AReadTimesOutWithoutSpinningAndTheNextAnswerArrivesWhole) {
    CalculatorConfig config = calculator_at_port();
    config.faults = {
        {Stage::BufferSize, ReplyFault::silence(), 0, 1}};  // only the first request goes unanswered
    ASSERT_NO_FATAL_FAILURE(use(config));
    auto connection = claim_calculator();
    ASSERT_TRUE(connection) << connection.error();
    usb::DeviceHandle& handle = connection->handle();
    std::vector<std::uint8_t> request = kBufferSizeRequest;
    std::array<std::uint8_t, 64> in{};

    ASSERT_EQ(handle.bulk_transfer(kOut, request, 1000).moved, request.size());
    const std::size_t reaps_before = the_bus->reap_requests(calculator());
    const auto start = std::chrono::steady_clock::now();
    const usb::BulkOutcome silent = handle.bulk_transfer(kIn, in, 200);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.moved, 0u);
    EXPECT_EQ(silent.error, UsbErrorKind::Timeout);
    EXPECT_GE(waited, 200ms);
    // libusb slept while it waited: it asked for finished transfers a few times, not thousands.
    EXPECT_LT(the_bus->reap_requests(calculator()) - reaps_before, 20u);

    // The read that was given up took nothing away: the next answer arrives whole.
    ASSERT_EQ(handle.bulk_transfer(kOut, request, 1000).moved, request.size());
    const usb::BulkOutcome answer = handle.bulk_transfer(kIn, in, 1000);
    EXPECT_FALSE(answer.error);
    ASSERT_EQ(answer.moved, kBufferSizeGrant.size());
    EXPECT_TRUE(std::equal(kBufferSizeGrant.begin(), kBufferSizeGrant.end(), in.begin()));
}

TEST_F(LibusbEmulated, AReadThatTimesOutAfterSomeBytesKeepsThem) {
    CalculatorConfig config = calculator_at_port();
    config.disconnect_after_bytes = kBufferSizeRequest.size() + 3;  // three bytes of the answer, then nothing
    config.disconnect_error = UsbErrorKind::Timeout;
    ASSERT_NO_FATAL_FAILURE(use(config));
    auto connection = claim_calculator();
    ASSERT_TRUE(connection) << connection.error();
    usb::DeviceHandle& handle = connection->handle();
    std::vector<std::uint8_t> request = kBufferSizeRequest;
    std::array<std::uint8_t, 64> in{};

    ASSERT_EQ(handle.bulk_transfer(kOut, request, 1000).moved, request.size());
    const usb::BulkOutcome partial = handle.bulk_transfer(kIn, in, 200);
    EXPECT_EQ(partial.error, UsbErrorKind::Timeout);
    ASSERT_EQ(partial.moved, 3u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 3, kBufferSizeGrant.begin()));
    EXPECT_EQ(usb::bulk_result(partial), 3u);  // a transfer that timed out after moving bytes counts as moved
}

TEST_F(LibusbEmulated, LongTransfersStayOneByteStream) {
    auto connection = claim_calculator();
    ASSERT_TRUE(connection) << connection.error();
    usb::DeviceHandle& handle = connection->handle();

    // 4,500 buffer-size requests in one write, 40,500 bytes: libusb sends them as several URBs.
    std::vector<std::uint8_t> requests;
    for (std::uint32_t i = 0; i < 4500; ++i) {
        append_be32(requests, 4);
        requests.push_back(0x01);
        append_be32(requests, i);
    }
    const usb::BulkOutcome written = handle.bulk_transfer(kOut, requests, 5000);
    EXPECT_FALSE(written.error);
    EXPECT_EQ(written.moved, requests.size());
    const sim::Recording recording = calculator().recording();
    EXPECT_GT(recording.bulk_out_calls, 1u);
    EXPECT_EQ(recording.wire_out, requests);
    ASSERT_EQ(recording.buffer_size_requests.size(), 4500u);
    EXPECT_EQ(recording.buffer_size_requests.back(), 4499u);

    // A read longer than one URB stops at the calculator's first short packet: it takes one answer,
    // and the next read takes the next.
    std::vector<std::uint8_t> in(20000);
    for (int read = 0; read < 2; ++read) {
        const usb::BulkOutcome got = handle.bulk_transfer(kIn, in, 1000);
        EXPECT_FALSE(got.error);
        ASSERT_EQ(got.moved, kBufferSizeGrant.size());
        EXPECT_TRUE(std::equal(kBufferSizeGrant.begin(), kBufferSizeGrant.end(), in.begin()));
    }
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    // libusb reaches the emulated bus only through umockdev's preload library, loaded from the start.
    // CTest sets LD_PRELOAD; run by hand, the test starts again with it.
    if (!corvane::sim::ensure_umockdev_preload(argv)) return 1;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new corvane::EmulatedBus);
    return RUN_ALL_TESTS();
}
