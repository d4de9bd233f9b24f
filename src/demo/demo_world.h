#pragma once

// The demo mode's world: everything the real program reaches outside itself, on this machine. A
// simulated calculator on a simulated bus (by default one that appears a few seconds after start and
// needs the USB access setup), a driver environment whose setup grants that access after a short pause
// without any elevation, and our API server's stand-in on loopback with the demo's apps, whose
// authority the demo alone trusts and whose key set signs the demo's sign-in tokens.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/command_surface.h"
#include "demo/api_standin.h"
#include "driver/environment.h"
#include "net/http_client.h"
#include "sim/simulated_calculator.h"

namespace corvane::demo {

inline constexpr std::uint32_t kAppearAfterMs = 4000;
inline constexpr std::chrono::milliseconds kSetupPause{2000};

struct DemoSettings {
    sim::CalculatorConfig calculator;  // the demo's defaults unless configured otherwise
    bool absent = false;               // an empty bus
    std::size_t calculators = 1;       // a class set: this many calculators like `calculator`, each its own
    std::chrono::milliseconds setup_pause = kSetupPause;
    // How the stand-in spoils the download answer of an app from the start, by app id.
    std::vector<std::pair<std::string, standin::Fault>> server_faults;
    // Time, for the calculator's arrival and the setup's pause; tests bring their own.
    sim::SimulatedCalculator::Now now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The settings after "--demo=": empty for the defaults, a JSON object, or "@" and a file holding one.
// The keys are the simulated calculator's (as corvane-cli's --simulate takes them, "absent" included);
// a key not given keeps the demo's default: "appear_after_ms" 4000 and "access_denied" true. Besides
// them, "server_faults": {"<appId>": "KIND[:ARG]", ...} makes the stand-in answer that app's download
// wrongly (the faults of corvane-api-standin's --fault, for instance "wrong-digest" or "slow:300@64").
Result<DemoSettings> demo_settings(std::string text);

class DemoWorld {
public:
    // Starts the stand-in on loopback; throws std::runtime_error when it cannot.
    explicit DemoWorld(DemoSettings settings);
    ~DemoWorld();
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    usb::UsbBackend& usb();
    // The (first) calculator, or nothing on an empty bus.
    std::shared_ptr<sim::SimulatedCalculator> calculator() const;
    // Every calculator on the bus, in the bus's order.
    const std::vector<std::shared_ptr<sim::SimulatedCalculator>>& calculators() const;
    std::shared_ptr<driver::DriverEnvironment> driver_environment() const;
    // The stand-in's authority, for the demo's HTTPS clients only.
    http::TrustSettings trust() const;
    standin::ApiStandIn& server();
    const standin::ApiStandIn& server() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

inline constexpr std::string_view kDemoSignInFailed = "Enter an e-mail address to sign in to the demo.";

// Command demo_sign_in {"email", "firstName", "lastName"}: {"token": a session token of the stand-in,
// valid for an hour, for a user whose id follows from the e-mail address}. The page then signs in with
// the ordinary `login`.
Result<Json> demo_sign_in(const DemoWorld& world, const std::string& email, const std::string& first_name,
                          const std::string& last_name);

// Command demo_set_server_fault {"appId", "fault"}: from now on the stand-in answers the app's download
// with that fault ("KIND[:ARG]" as in "server_faults"; "none" answers correctly again). Null.
Result<Json> demo_set_server_fault(DemoWorld& world, const std::string& app_id, const std::string& fault);

// Command demo_calculator_received: the variables the (first) simulated calculator holds, as it stored them, in
// the order they arrived (a variable sent again replaces the old one and moves to the end):
// {"variables": [{"name" (the calculator's text), "type", "archived", "version", "size", "data": standard
// Base64 of the contents}], "violations": [what it would not have accepted]}.
Json demo_calculator_received(const DemoWorld& world);

// Adds the demo's commands to the table (demo mode only): demo_sign_in, demo_set_server_fault and
// demo_calculator_received.
void register_demo_commands(CommandTable& table, DemoWorld& world);

}  // namespace corvane::demo
