// The cost of sending a file through the runner (request text on stdin, JSON answer and events on
// stdout) against the calculator link alone, for the same 1 MiB on the same simulated calculator.
// CPU time of the whole process (every thread) per send.
//
//   build/bench/corvane_runner_bench
//
// BM_RunnerSendFile - BM_LinkSendFile is what the runner adds: reading the request, turning its byte
// array into bytes, dispatching, writing the events. BM_ReadRequest* show the reading alone, with the
// byte array read straight into bytes and, for comparison, as a general JSON document.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <thread>

#include "core/backend.h"
#include "cli/headless_runner.h"
#include "sim/simulated_calculator.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"
#include "usb/file_transfer.h"
#include "unit/test_platform.h"

namespace {

using namespace corvane;

constexpr std::size_t kFileSize = 1 << 20;

std::vector<std::uint8_t> file_bytes() {
    std::vector<std::uint8_t> data(kFileSize);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

std::string send_file_request() {
    Json request = Json::object();
    request["id"] = 1;
    request["cmd"] = "send_file";
    request["args"] = Json{{"name", "BENCH"}, {"data", file_bytes()}};
    return request.dump() + "\n";
}

usb::RetryTiming no_wait() { return {std::chrono::milliseconds(0), [](std::chrono::milliseconds) {}}; }

struct Calculator {
    sim::SimulatedBus bus;
    std::shared_ptr<sim::SimulatedCalculator> calculator = std::make_shared<sim::SimulatedCalculator>();
    Calculator() { bus.add(calculator); }
};

// Output that goes nowhere, as a reader that throws the lines away would take them.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_RunnerSendFile(benchmark::State& state) {
    Calculator c;
    CommandTable table;
    usb::register_link_commands(table, {c.bus, no_wait(), [] { return true; }});
    Backend backend(table);
    NullBuffer sink;
    std::ostream out(&sink);
    cli::HeadlessRunner runner(backend, out);
    const std::string request = send_file_request();
    for (auto _ : state) {
        int fds[2];
        if (!corvane::testing::make_pipe(fds)) {
            state.SkipWithError("pipe");
            return;
        }
        std::thread writer([&] {
            for (std::size_t at = 0; at < request.size();) {
                ssize_t n = write(fds[1], request.data() + at, request.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(fds[1]);
        });
        runner.serve(fds[0]);
        runner.wait_idle();
        writer.join();
        close(fds[0]);
    }
    if (c.calculator->variables().empty()) state.SkipWithError("nothing arrived");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RunnerSendFile)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LinkSendFile(benchmark::State& state) {
    Calculator c;
    const std::vector<std::uint8_t> data = file_bytes();
    const usb::RetryTiming timing = no_wait();
    for (auto _ : state) {
        auto sent = usb::transfer_with_retry(c.bus, std::nullopt, "BENCH", data, nullptr, 0.0, 1.0, timing);
        if (!sent) {
            state.SkipWithError(sent.error().c_str());
            return;
        }
        usb::close_connection(std::move(*sent));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LinkSendFile)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadRequest(benchmark::State& state) {
    const std::string request = send_file_request();
    for (auto _ : state) {
        auto parsed = Backend::parse_request(request);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ReadRequest)->Unit(benchmark::kMillisecond);

void BM_ReadRequestAsJsonDocument(benchmark::State& state) {
    const std::string request = send_file_request();
    for (auto _ : state) {
        Json parsed = Json::parse(request);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(parsed["args"]["data"].size());
        for (const Json& b : parsed["args"]["data"]) bytes.push_back(b.get<std::uint8_t>());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ReadRequestAsJsonDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
