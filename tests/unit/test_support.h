#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "common/events.h"
#include "main/http_client.h"
#include "main/command_surface.h"
#include "main/runtime.h"
#include "simulated_calculator.h"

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
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// One simulated calculator on a simulated bus, with a runtime and an event sink for commands.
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
    Timings timings{std::chrono::seconds(60), std::chrono::milliseconds(1500), [this](std::chrono::milliseconds d) {
                        sleeps.push_back(d);
                        if (on_sleep) on_sleep();
                    }};
    CommandContext context{runtime, events, auth, bus, trust, jwks, [this] { return now; }, timings};

    // Every handle opened was closed and every claim released.
    bool all_released() const;
};

}  // namespace corvane::testing
