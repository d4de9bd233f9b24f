// Speed of the calculator link against the simulated calculator (host-side cost only: the simulated
// calculator answers at once).
//
//   build/bench/corvane_link_bench
//
// Counters: out_calls_per_piece and in_calls_per_ack are the bulk transfers per raw packet of contents
// (1.0 and 1.0 when the calculator answers promptly); time_per_KiB is host time per KiB sent or received.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "common/bytes.h"
#include "sim/simulated_calculator.h"
#include "usb/calculator_contents.h"
#include "usb/connection.h"
#include "usb/dusb.h"
#include "usb/send_variable.h"

namespace {

using namespace corvane;

void BM_SendVariable(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(size, 0x42);
    sim::SimulatedBus bus;
    auto calculator = std::make_shared<sim::SimulatedCalculator>();
    bus.add(calculator);
    auto connection = usb::open_connection(bus);
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    std::size_t pieces = 0, out_calls = 0, in_calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        calculator->clear_recording();
        state.ResumeTiming();
        auto sent = usb::send_variable(*connection, "BENCH", data, nullptr, 0.0, 1.0);
        if (!sent) {
            state.SkipWithError(sent.error().c_str());
            return;
        }
        state.PauseTiming();
        auto r = calculator->recording();
        // Contents pieces: the raw packets of type 3/4 that carried the 0x000D packet.
        const std::size_t piece = std::min(connection->max_raw_payload, usb::dusb::kMaxPieceSize);
        std::size_t contents_pieces = (size + 6 + piece - 1) / piece;
        pieces += contents_pieces;
        // Everything but the contents costs 3 OUT calls (request, ack of the answer, end) and 3 IN calls.
        out_calls += r.bulk_out_calls - 3 - 1;  // minus the ack of the contents' answer
        in_calls += r.bulk_in_calls - 3 - 1;
        state.ResumeTiming();
    }
    state.counters["out_calls_per_piece"] = static_cast<double>(out_calls) / static_cast<double>(pieces);
    state.counters["in_calls_per_ack"] = static_cast<double>(in_calls) / static_cast<double>(pieces);
    state.counters["time_per_KiB"] = benchmark::Counter(static_cast<double>(size) / 1024.0,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SendVariable)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Receiving from the simulated calculator: a 64 KiB variable (range 0 = 0) or the screen (1), read in
// 64-byte transfers (range 1 = 64) or a whole piece per transfer (1024), as the link reads them.
// Counters: in_calls is the bulk IN transfers one receive takes; time_per_KiB the host time.
void BM_ReceiveFromCalculator(benchmark::State& state) {
    const bool screen = state.range(0) == 1;
    const std::size_t read_size = static_cast<std::size_t>(state.range(1));
    sim::CalculatorConfig config;
    const std::vector<std::uint8_t> name{'B', 'E', 'N', 'C', 'H'};
    config.variables.push_back({name, 0x15, false, 0, std::vector<std::uint8_t>(64 << 10, 0x42)});
    sim::SimulatedBus bus;
    auto calculator = std::make_shared<sim::SimulatedCalculator>(config);
    bus.add(calculator);
    auto connection = usb::open_connection(bus);
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    const std::uint16_t screen_parameter[] = {0x0022};
    std::size_t in_calls = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        calculator->clear_recording();
        state.ResumeTiming();
        // The link's own exchanges, with the read size under test.
        connection->read_size = read_size;
        Result<std::vector<std::uint8_t>> received;
        if (screen) {
            (void)usb::dusb::send_virtual_packet(*connection, usb::dusb::vtype::kParameterRequest,
                                                 usb::build_parameter_request(screen_parameter));
            received = usb::dusb::expect_virtual_packet(*connection, usb::dusb::vtype::kParameterData, "screen");
        } else {
            (void)usb::dusb::send_virtual_packet(*connection, usb::dusb::vtype::kVariableRequest,
                                                 usb::build_variable_request(name, 0x15));
            auto header = usb::dusb::expect_virtual_packet(*connection, usb::dusb::vtype::kVariableHeader, "header");
            received = header ? usb::dusb::expect_virtual_packet(*connection, usb::dusb::vtype::kVariableContents, "data")
                              : header;
        }
        if (!received) {
            state.SkipWithError(received.error().c_str());
            return;
        }
        state.PauseTiming();
        in_calls += calculator->recording().bulk_in_calls;
        bytes = received->size();
        state.ResumeTiming();
    }
    state.counters["in_calls"] = static_cast<double>(in_calls) / static_cast<double>(state.iterations());
    state.counters["time_per_KiB"] = benchmark::Counter(static_cast<double>(bytes) / 1024.0,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiveFromCalculator)
    ->ArgNames({"screen", "read"})
    ->Args({0, 64})
    ->Args({0, 1024})
    ->Args({1, 64})
    ->Args({1, 1024})
    ->Unit(benchmark::kMillisecond);

// A handle that plays a prepared byte stream back in 64-byte reads and swallows writes.
class StreamHandle final : public usb::DeviceHandle {
public:
    explicit StreamHandle(std::vector<std::uint8_t> stream) : stream_(std::move(stream)) {}
    void rewind() { at_ = 0; }
    usb::Device& device() override { std::abort(); }
    usb::UsbResult<> claim_interface(std::uint8_t) override { return {}; }
    usb::UsbResult<> release_interface(std::uint8_t) override { return {}; }
    usb::UsbResult<std::string> string_descriptor_ascii(std::uint8_t, std::size_t) override { return std::string(); }
    usb::BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned) override {
        if (endpoint == 0x01) return {buffer.size(), std::nullopt};
        std::size_t n = std::min(buffer.size(), stream_.size() - at_);
        if (n == 0) return {0, usb::UsbErrorKind::Timeout};
        std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
        at_ += n;
        return {n, std::nullopt};
    }

private:
    std::vector<std::uint8_t> stream_;
    std::size_t at_ = 0;
};

// Receiving a large virtual packet: the receive buffer must not copy what remains each time it
// takes a packet from its front, so the time per KiB stays flat as the answer grows.
void BM_ReceiveVirtualPacket(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::size_t piece = static_cast<std::size_t>(state.range(1));
    std::vector<std::uint8_t> packet;
    append_be32(packet, static_cast<std::uint32_t>(size));
    append_be16(packet, 0x0008);
    packet.resize(6 + size, 0x33);
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 0; at < packet.size(); at += piece) {
        std::size_t n = std::min(piece, packet.size() - at);
        append_be32(stream, static_cast<std::uint32_t>(n));
        stream.push_back(at + n == packet.size() ? 4 : 3);
        stream.insert(stream.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                      packet.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    auto owned = std::make_unique<StreamHandle>(std::move(stream));
    StreamHandle* handle = owned.get();
    usb::CalculatorConnection connection(std::move(owned), 0);
    for (auto _ : state) {
        handle->rewind();
        auto received = usb::dusb::receive_virtual_packet(connection);
        if (!received || received->data.size() != size) {
            state.SkipWithError("receive failed");
            return;
        }
        benchmark::DoNotOptimize(received->data.data());
    }
    state.counters["time_per_KiB"] = benchmark::Counter(static_cast<double>(size) / 1024.0,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiveVirtualPacket)
    ->Args({64 << 10, 1024})
    ->Args({1 << 20, 1024})
    ->Args({1 << 20, 1 << 20})
    ->Args({(8 << 20) - 6, 1 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
