// A class set on the real libusb: the same 64 KiB AppVar installed on 1, 4 and 16 simulated calculators
// of an emulated bus at once, each over its own connection. Reports the wall time and the process's CPU
// time per calculator; on a real bus the transfers wait on the calculators most of the time, so sixteen
// should take far less than sixteen times one.

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "sim/simulated_calculator.h"
#include "sim/usb_emulation.h"
#include "usb/connection.h"
#include "usb/file_transfer.h"
#include "usb/libusb_backend.h"
#include "usb/variable_file.h"

namespace {

using namespace corvane;

constexpr std::size_t kCalculators = 16;
std::unique_ptr<sim::EmulatedUsbBus> the_bus;
std::vector<std::shared_ptr<sim::SimulatedCalculator>> the_calculators;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A 64 KiB AppVar, archived, in a calculator file.
std::vector<usb::FileToSend> appvar() {
    std::vector<std::uint8_t> data(64 * 1024 - 2 - 64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    data.insert(data.begin(), {static_cast<std::uint8_t>((data.size()) & 0xFF), static_cast<std::uint8_t>(data.size() >> 8)});
    const usb::VariableEntry entry{0x15, {'C', 'L', 'A', 'S', 'S'}, 0, true, data};
    return {{"CLASS.8xv", *usb::write_variable_file(std::span(&entry, 1))}};
}

// Installs on the first `count` calculators of `usb` as long as the benchmark asks.
void install_on(benchmark::State& state, usb::UsbBackend& usb) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> devices;
    {
        auto found = usb::find_calculators(usb);
        if (!found || found->size() < count) {
            state.SkipWithError("the emulated bus does not hold enough calculators");
            return;
        }
        for (std::size_t i = 0; i < count; ++i) devices.push_back(usb::device_id(*(*found)[i]));
    }
    const auto files = appvar();
    const usb::RetryTiming no_wait{std::chrono::milliseconds(0), {}};
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        const auto outcomes = usb::send_files_to_each(usb, devices, files, {}, no_wait, {0.0, 1.0});
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += cpu_seconds() - cpu_before;
        for (const auto& o : outcomes)
            if (!o.outcome) {
                state.SkipWithError(o.outcome.error().c_str());
                return;
            }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_ms_per_calculator"] = 1000 * wall / runs / static_cast<double>(count);
    state.counters["cpu_ms_per_calculator"] = 1000 * cpu / runs / static_cast<double>(count);
    state.counters["wall_ms_all"] = 1000 * wall / runs;
}
// On the emulated bus: the real libusb, umockdev answering every device's ioctls in one thread of its own.
void BM_InstallOnClassSet(benchmark::State& state) {
    usb::LibusbBackend usb;
    install_on(state, usb);
}
BENCHMARK(BM_InstallOnClassSet)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// In the process, each bulk transfer taking half a millisecond as on a real bus: where the time of a
// class set goes when the calculators, not the computer, are the slow part.
void BM_InstallOnClassSetWithBusLatency(benchmark::State& state) {
    sim::SimulatedBus bus;
    sim::CalculatorConfig base;
    base.record_traffic = false;
    base.transfer_latency_us = 500;
    std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators;
    for (auto& config : sim::class_set(base, kCalculators)) {
        calculators.push_back(std::make_shared<sim::SimulatedCalculator>(std::move(config)));
        bus.add(calculators.back());
    }
    install_on(state, bus);
}
BENCHMARK(BM_InstallOnClassSetWithBusLatency)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!sim::ensure_umockdev_preload(argv)) return 1;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sim::CalculatorConfig base;
    base.record_traffic = false;
    for (auto& config : sim::class_set(base, kCalculators))
        the_calculators.push_back(std::make_shared<sim::SimulatedCalculator>(std::move(config)));
    auto bus = sim::EmulatedUsbBus::create(the_calculators);
    if (!bus) {
        std::fprintf(stderr, "class_set_bench: %s\n", bus.error().c_str());
        return 1;
    }
    the_bus = std::move(*bus);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_bus.reset();
    return 0;
}
