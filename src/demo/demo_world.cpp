#include "demo/demo_world.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/file_paths.h"
#include "common/hex.h"
#include "demo/demo_apps.h"
#include "driver/driver.h"
#include "driver/bus_access.h"
#include "usb/connection.h"

namespace corvane::demo {
namespace {

// The driver setup of the demo: no administrator prompt and no installer; after a short pause the
// simulated calculator lets this user open it, and the "installer" answers success.
class GrantingElevation final : public driver::Elevation {
public:
    // Holds the same calculator pointers as the world, so granting access here changes the
    // calculators that sit on the bus.
    GrantingElevation(std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators, std::chrono::milliseconds pause,
                      std::function<void(std::chrono::milliseconds)> sleep)
        : calculators_(std::move(calculators)), pause_(pause), sleep_(std::move(sleep)) {}
    // Every path passes the check, since run_elevated ignores the path it is given.
    Result<> check_program(const std::filesystem::path&) override { return {}; }  // nothing is run
    std::expected<driver::InstallerRun, driver::LaunchError> run_elevated(const std::filesystem::path&,
                                                                          const std::vector<std::string>&) override {
        // The pause goes through the injected sleep, so a test that passes its own sleep skips the
        // real wait; access is granted only after it returns.
        sleep_(pause_);
        for (const auto& calculator : calculators_) calculator->grant_access();
        // Reports exit code 0 with output "OK\n", whatever the arguments were.
        return driver::InstallerRun{0, "OK\n"};
    }

private:
    std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators_;
    std::chrono::milliseconds pause_;
    std::function<void(std::chrono::milliseconds)> sleep_;
};

// Routes the driver's waits through the same sleep function as the setup pause.
class SleepingClock final : public driver::Clock {
public:
    explicit SleepingClock(std::function<void(std::chrono::milliseconds)> sleep) : sleep_(std::move(sleep)) {}
    void sleep(std::chrono::milliseconds duration) override { sleep_(duration); }

private:
    std::function<void(std::chrono::milliseconds)> sleep_;
};

// The calculators listed and opened on the simulated bus, as the Linux kit does on libusb. Their setup
// is the elevation's above, which plays the installer's part; the kit itself installs nothing.
class SimulatedBusKit final : public driver::DeviceKit {
public:
    explicit SimulatedBusKit(usb::UsbBackend& bus) : bus_(bus) {}
    // Listing and opening both go through the shared bus helpers, here on the simulated bus.
    Result<std::vector<driver::DeviceEntry>> list_calculators() override { return driver::list_calculators_on(bus_); }
    driver::OpenOutcome try_open() override { return driver::try_opening_calculator_on(bus_); }
    // Always fails: access only ever comes from GrantingElevation::run_elevated.
    Result<int> install(const driver::DeviceEntry&) override {
        return fail(std::string("The demo's calculators are set up by the demo's own setup."));
    }

private:
    usb::UsbBackend& bus_;
};

// Linux's rules and texts, on every system (the demo's setup is Linux's USB access setup).
class DemoDriverEnvironment final : public driver::DriverEnvironment {
public:
    DemoDriverEnvironment(usb::UsbBackend& bus, std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators,
                          const DemoSettings& settings)
        : kit_(bus),
          elevation_(std::move(calculators), settings.setup_pause, settings.sleep),
          clock_(settings.sleep) {
        // Reported as Linux, so the driver takes that platform's setup path.
        platform = driver::Platform::Linux;
        // The base's pointers refer to this object's own members, so the environment must stay
        // where it is; DemoWorld keeps it behind a shared_ptr.
        kit = &kit_;
        elevation = &elevation_;
        clock = &clock_;
        // All members, paths_ included, are initialized before this body runs, so its pointer is
        // already valid here.
        paths = paths_.get();
    }

private:
    SimulatedBusKit kit_;
    GrantingElevation elevation_;
    SleepingClock clock_;
    std::unique_ptr<driver::SystemPaths> paths_ = driver::make_system_paths();
};

// Hashes the text's bytes with OpenSSL and returns the digest as lowercase hex, 64 characters for
// SHA-256.
std::string sha256_hex(std::string_view text) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("demo: SHA-256 failed");
    return hex_bytes_lower(std::span(digest.data(), length));
}

// local@domain.tld, without white space: what a sign-up form would take.
bool looks_like_email(std::string_view email) {
    if (email.empty()) return false;
    for (char c : email)
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return false;
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = email.substr(at + 1);
    const auto dot = domain.find('.');
    return dot != std::string_view::npos && dot != 0 && !domain.ends_with('.');
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What the demo's calculator holds before anything is sent, so that the Calculator screen has something
// to show on a first visit: a program, a list, a string and an AppVar, each in the calculator's own format
// (a program and a string are tokens after their length, a list counts its 9-byte reals).
Json starting_variables() {
    return Json::array({
        // HELLO: Disp "HELLO, WORLD!"
        {{"name", "HELLO"}, {"type", 5u}, {"data", "1000DE2A48454C4C4F2B29574F524C442D2A"}},
        // L₁: {1, 2, 3}
        {{"name", "L\xE2\x82\x81"}, {"type", 1u},
         {"data", "0300008010000000000000008020000000000000008030000000000000"}},
        // Str1: "HELLO"
        {{"name", "Str1"}, {"type", 4u}, {"data", "050048454C4C4F"}},
        // NOTES: a line of text, archived
        {{"name", "NOTES"}, {"type", 21u}, {"archived", true},
         {"data", "1C004272696E6720612063616C63756C61746F7220746F20636C6173732E"}},
    });
}

}  // namespace

Result<DemoSettings> demo_settings(std::string text) {
    // "@path" reads the whole file in binary, then its contents are parsed as if given inline, so
    // an empty file means the defaults.
    if (!text.empty() && text.front() == '@') {
        std::ifstream file(path_from_utf8(text.substr(1)), std::ios::binary);
        if (!file) return fail("--demo: cannot read " + text.substr(1));
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Parsing without exceptions yields a discarded value on bad JSON, checked next; empty text
    // becomes an empty object and so all defaults.
    Json json = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    if (json.is_discarded()) return fail(std::string("--demo: not valid JSON"));
    if (!json.is_object()) return fail(std::string("--demo: the configuration must be a JSON object"));
    DemoSettings settings;
    // Faults are parsed one by one, and the first bad entry stops with an error naming its app id.
    if (json.contains("server_faults")) {
        const Json& faults = json["server_faults"];
        if (!faults.is_object())
            return fail(std::string("--demo: \"server_faults\" must map app ids to faults"));
        for (const auto& [app_id, fault_text] : faults.items()) {
            if (!fault_text.is_string()) return fail("--demo: the fault of \"" + app_id + "\" must be a text");
            auto fault = standin::Fault::parse(fault_text.get<std::string>());
            if (!fault) return fail("--demo: server fault of \"" + app_id + "\": " + fault.error());
            settings.server_faults.emplace_back(app_id, std::move(*fault));
        }
        // server_faults and absent are removed before merging, so only the calculator's own keys
        // reach config_from_json.
        json.erase("server_faults");
    }
    if (json.contains("absent")) {
        if (!json["absent"].is_boolean()) return fail(std::string("--demo: \"absent\" must be true or false"));
        settings.absent = json["absent"].get<bool>();
        json.erase("absent");
    }
    // Defaults first, then update overwrites each top-level key the caller gave: {"access_denied":
    // false} keeps appear_after_ms at 4000 and the starting variables, while a "variables" key
    // replaces that whole list.
    Json merged = Json{{"appear_after_ms", kAppearAfterMs}, {"access_denied", true}, {"variables", starting_variables()}};
    merged.update(json);
    auto calculator = sim::config_from_json(merged);
    if (!calculator) return fail("--demo: " + calculator.error());
    settings.calculator = std::move(*calculator);
    return settings;
}

// Members are destroyed in reverse order, so the bus, which the driver kit holds by reference,
// outlives this struct's reference to the driver environment.
struct DemoWorld::Parts {
    sim::SimulatedBus bus;
    std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators;
    std::shared_ptr<DemoDriverEnvironment> driver;
    standin::ApiStandIn server;
};

DemoWorld::DemoWorld(DemoSettings settings) : parts_(std::make_unique<Parts>()) {
    // Must be set before the driver environment is built below, because that copies this function
    // into its elevation and its clock.
    if (!settings.sleep) settings.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!settings.absent) {
        // A count of 0 is raised to 1; class_set makes that many configurations from the one
        // given, and each becomes its own calculator added to the bus in order.
        for (sim::CalculatorConfig& config : sim::class_set(settings.calculator, std::max<std::size_t>(settings.calculators, 1))) {
            parts_->calculators.push_back(std::make_shared<sim::SimulatedCalculator>(std::move(config), settings.now));
            parts_->bus.add(parts_->calculators.back());
        }
    }
    // The driver gets the same calculator pointers; with absent set the list is empty and the
    // setup grants nothing.
    parts_->driver = std::make_shared<DemoDriverEnvironment>(parts_->bus, parts_->calculators, settings);
    for (DemoApp& app : demo_apps()) parts_->server.add_app(std::move(app.id), std::move(app.files));
    // Faults are applied after every app is added, in the order the settings list them.
    for (auto& [app_id, fault] : settings.server_faults) parts_->server.set_fault(app_id, std::move(fault));
}

DemoWorld::~DemoWorld() = default;

usb::UsbBackend& DemoWorld::usb() { return parts_->bus; }
// Null when the bus is empty, otherwise the first calculator of the set.
std::shared_ptr<sim::SimulatedCalculator> DemoWorld::calculator() const {
    return parts_->calculators.empty() ? nullptr : parts_->calculators.front();
}
const std::vector<std::shared_ptr<sim::SimulatedCalculator>>& DemoWorld::calculators() const { return parts_->calculators; }
std::shared_ptr<driver::DriverEnvironment> DemoWorld::driver_environment() const { return parts_->driver; }
http::TrustSettings DemoWorld::trust() const { return http::TrustSettings{parts_->server.ca_pem()}; }
standin::ApiStandIn& DemoWorld::server() { return parts_->server; }
const standin::ApiStandIn& DemoWorld::server() const { return parts_->server; }

Result<Json> demo_sign_in(const DemoWorld& world, const std::string& email, const std::string& first_name,
                          const std::string& last_name) {
    // Any text not shaped like an address gets the same fixed message, whatever is wrong with it.
    if (!looks_like_email(email)) return fail(std::string(kDemoSignInFailed));
    Json claims = Json{{"email", email}};
    // Empty names are left out of the claims rather than sent as empty strings.
    if (!first_name.empty()) claims["first_name"] = first_name;
    if (!last_name.empty()) claims["last_name"] = last_name;
    const std::string user_id = "user_demo_" + sha256_hex(lower(email)).substr(0, 24);
    return Json{{"token", world.server().mint_token(user_id, std::chrono::hours(1), claims)}};
}

Result<Json> demo_set_server_fault(DemoWorld& world, const std::string& app_id, const std::string& fault) {
    // A fault text that does not parse changes nothing and returns the parser's error.
    auto parsed = standin::Fault::parse(fault);
    if (!parsed) return fail(parsed.error());
    world.server().set_fault(app_id, std::move(*parsed));
    return Json(nullptr);
}

namespace {

// Lists one calculator's stored variables in the order variables() gives them, with the name's
// bytes copied as text, size as the raw byte count and the contents as padded standard Base64,
// plus every violation it recorded.
Json held_by(const sim::SimulatedCalculator& calculator) {
    Json variables = Json::array();
    Json violations = Json::array();
    for (const sim::StoredVariable& v : calculator.variables()) {
        variables.push_back({{"name", std::string(v.name.begin(), v.name.end())},
                             {"type", v.type},
                             {"archived", v.archived},
                             {"version", v.version},
                             {"size", v.data.size()},
                             {"data", base64_encode(v.data, Base64Alphabet::Standard, Base64Padding::Required)}});
    }
    for (const std::string& violation : calculator.violations()) violations.push_back(violation);
    return Json{{"variables", std::move(variables)}, {"violations", std::move(violations)}};
}

}  // namespace

Json demo_calculator_received(const DemoWorld& world) {
    const auto& calculators = world.calculators();
    // An empty bus still answers with both keys, each holding an empty array.
    if (calculators.empty()) return Json{{"variables", Json::array()}, {"violations", Json::array()}};
    // The top level always describes the first calculator alone, whatever the set's size.
    Json out = held_by(*calculators.front());
    if (calculators.size() > 1) {
        // A class set: each calculator's too, by its id.
        out["calculators"] = Json::array();
        for (const auto& calculator : calculators) {
            // Each entry starts from the device id and then takes that calculator's variables and
            // violations, so a set of three gives the first one's lists at top level plus three
            // entries.
            Json one{{"device", usb::device_id(*calculator)}};
            one.update(held_by(*calculator));
            out["calculators"].push_back(std::move(one));
        }
    }
    return out;
}

// The handlers capture the world by reference, so it must outlive every use of these commands; the
// argument names are the page's camelCase keys.
void register_demo_commands(CommandTable& table, DemoWorld& world) {
    table.add<std::string, std::string, std::string>(
        "demo_sign_in", {"email", "firstName", "lastName"},
        [&world](CommandContext&, const std::string& email, const std::string& first, const std::string& last) {
            return demo_sign_in(world, email, first, last);
        });
    table.add<std::string, std::string>("demo_set_server_fault", {"appId", "fault"},
                                        [&world](CommandContext&, const std::string& app_id, const std::string& fault) {
                                            return demo_set_server_fault(world, app_id, fault);
                                        });
    table.add("demo_calculator_received",
              [&world](CommandContext&) -> Result<Json> { return demo_calculator_received(world); });
}

}  // namespace corvane::demo
