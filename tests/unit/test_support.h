#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_commands.h"
#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "core/command_surface.h"
#include "core/events.h"
#include "core/runtime.h"
#include "net/http_client.h"
#include "sim/simulated_calculator.h"
#include "transfer/app_install.h"
#include "usb/calculator_commands.h"
#include "usb/calculator_connection.h"

namespace corvane::testing {

// Sets an environment variable (or, with nullptr, removes it) for one scope, restoring what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Bytes from text such as "00 00 00 04 01 00 00 04 00" (white space ignored).
std::vector<std::uint8_t> bytes(std::string_view hex);

// Every event emitted, in order; safe from any thread.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) noexcept override;
    std::vector<TransferProgress> progress() const;  // the "transfer-progress" payloads
    std::vector<std::string> stages() const;
    std::vector<Json> payloads() const;  // the "transfer-progress" payloads whole, "device" and all
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// A clock for the calculator's delays that waits for nothing and keeps every wait it was asked for.
struct RecordingWaitClock final : usb::WaitClock {
    std::vector<std::chrono::microseconds> waits;
    void wait(std::chrono::microseconds duration) override { waits.push_back(duration); }
    std::chrono::microseconds total() const {
        std::chrono::microseconds sum{0};
        for (auto w : waits) sum += w;
        return sum;
    }
};

// One simulated calculator on a simulated bus, with a runtime, an event sink and the services of each
// subsystem's commands, as the program assembles them (a signed-in user may send files). The calculator
// records its traffic (record_traffic), whatever `config` says: the tests read it.
struct CalculatorBench {
    explicit CalculatorBench(sim::CalculatorConfig config = {});

    std::shared_ptr<sim::SimulatedCalculator> calculator;
    sim::SimulatedBus bus;
    RecordingSink events;
    Runtime runtime;
    auth::AuthState auth;
    http::TrustSettings trust;
    auth::JwksCache jwks;
    std::int64_t now = 1'800'000'000;  // the clock token times are read against
    std::vector<std::chrono::milliseconds> sleeps;  // every wait a command asked for, not waited
    std::function<void()> on_sleep;                 // what happens meanwhile (a cable pulled, ...)
    std::chrono::milliseconds download_time_limit{60000};
    std::size_t download_body_limit = transfer::kDownloadBodyLimit;
    CommandContext context{runtime, events};

    // The services, built from the fields above as they are now; `usb` replaces the bus.
    usb::RetryTiming retry();
    usb::LinkServices link(usb::UsbBackend* usb = nullptr);
    auth::AccountServices account();
    transfer::DeliveryServices delivery(usb::UsbBackend* usb = nullptr);

    // Every handle opened was closed and every claim released.
    bool all_released() const;
};

}  // namespace corvane::testing
