/*
 * Helpers shared by the unit tests: a scoped environment variable, parsing hex text into bytes, a
 * thread-safe event recorder, and a bench that wires one traffic-recording simulated calculator
 * into the services each family of commands takes. The bench's service builders read its fields
 * when called. The closures they return capture `this` (the sleep recorder and the signed-in and
 * clock checks), so a bench must outlive every service it hands out.
 */
#include "unit/test_support.h"

#include <cstdlib>
#include <stdexcept>

#include "unit/test_platform.h"

namespace corvane::testing {

// Only the pointer to `name` is kept, so it must stay valid until destruction, as a string literal
// does. old_ stays empty when the variable was unset, so the destructor removes it rather than
// setting it to an empty value.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set_environment(name, value);
}

ScopedEnv::~ScopedEnv() {
    set_environment(name_, old_ ? old_->c_str() : nullptr);
}

// pending holds the high nibble until its partner arrives, so "0a ff" gives {0x0a, 0xff}. A space
// or newline between the two digits of one byte does not split it: "0 a" also gives {0x0a}. Tabs
// and any other character throw.
std::vector<std::uint8_t> bytes(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int pending = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == '\n') continue;
        else throw std::invalid_argument("not a hex digit");
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

void RecordingSink::emit(std::string_view event, const Json& payload) noexcept {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
}

// Parses every transfer-progress payload; at() throws if the stage, progress or message field is
// missing or has the wrong type.
std::vector<TransferProgress> RecordingSink::progress() const {
    std::lock_guard lock(mutex_);
    std::vector<TransferProgress> out;
    for (const auto& [name, payload] : events_) {
        if (name != kTransferProgressEvent) continue;
        out.push_back({payload.at("stage").get<std::string>(), payload.at("progress").get<double>(),
                       payload.at("message").get<std::string>()});
    }
    return out;
}

// Takes no lock itself: progress() does, and std::mutex is not recursive.
std::vector<std::string> RecordingSink::stages() const {
    std::vector<std::string> out;
    for (const auto& p : progress()) out.push_back(p.stage);
    return out;
}

std::vector<Json> RecordingSink::payloads() const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_)
        if (name == kTransferProgressEvent) out.push_back(payload);
    return out;
}

std::size_t RecordingSink::count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

namespace {

// Takes the config by value, so the caller's copy keeps its own record_traffic.
sim::CalculatorConfig recording(sim::CalculatorConfig config) {
    config.record_traffic = true;
    return config;
}

}  // namespace

CalculatorBench::CalculatorBench(sim::CalculatorConfig config)
    : calculator(std::make_shared<sim::SimulatedCalculator>(recording(std::move(config)))) {
    bus.add(calculator);
}

usb::RetryTiming CalculatorBench::retry() {
    return {std::chrono::milliseconds(1500), [this](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                if (on_sleep) on_sleep();
            }};
}

usb::LinkServices CalculatorBench::link(usb::UsbBackend* usb) {
    return {usb != nullptr ? *usb : bus, retry(), [this] { return auth::signed_in(auth); }};
}

auth::AccountServices CalculatorBench::account() { return {auth, jwks, [this] { return now; }, trust}; }

transfer::DeliveryServices CalculatorBench::delivery(usb::UsbBackend* usb) {
    return {usb != nullptr ? *usb : bus, auth, trust, download_time_limit, retry(), download_body_limit};
}

bool CalculatorBench::all_released() const {
    return calculator->open_handles() == 0 && !calculator->claimed();
}

}  // namespace corvane::testing
