// The demo mode's world without a window: the simulated calculator's arrival and access, the demo's
// settings, its apps, its sign-in, and a whole first session through the command table.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "auth/jwks.h"
#include "common/base64.h"
#include "core/runtime.h"
#include "demo/demo_apps.h"
#include "demo/demo_world.h"
#include "main/command_table.h"
#include "unit/test_support.h"
#include "usb/variable_file.h"

namespace corvane::demo {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::ScopedEnv;

// Time that passes only when someone sleeps.
struct FakeTime {
    // The counter sits behind a shared pointer, so the clocks and sleepers handed out by now() and
    // sleep() keep seeing advances made through this FakeTime, even after the struct is copied.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    // Each duration passed to a sleep() function is appended here in call order, so a test can
    // count the waits a command made and check the last one.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    sim::SimulatedCalculator::Now now() const {
        // The lambda captures the pointer rather than the value, so each call reads the current
        // count; the clock starts at the steady_clock epoch.
        return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
    std::function<void(std::chrono::milliseconds)> sleep() const {
        // Sleeping records the duration and then moves the clock forward by it, so code that
        // sleeps sees exactly that much time pass.
        return [ms = ms, sleeps = sleeps](std::chrono::milliseconds d) {
            sleeps->push_back(d);
            *ms += d.count();
        };
    }
    // Moves the clock without recording a sleep, for time that passes outside the code under test.
    void advance(std::chrono::milliseconds d) const { *ms += d.count(); }
};

// With appear_after_ms at 4000, the device is absent at 3999 ms and present at exactly 4000, so
// arrival happens at the configured delay itself.
TEST(SimulatedArrival, TheCalculatorAppearsLateAndRefusesOpeningUntilAccessIsGranted) {
    FakeTime time;
    sim::CalculatorConfig config;
    config.appear_after_ms = 4000;
    config.access_denied = true;
    // The calculator reads time only through the injected clock, which lets the test decide when
    // it arrives.
    auto calculator = std::make_shared<sim::SimulatedCalculator>(config, time.now());
    sim::SimulatedBus bus({calculator});

    EXPECT_TRUE(bus.devices()->empty());
    // Before arrival, opening fails with NoDevice rather than Access, so the access refusal only
    // shows once the device is visible.
    EXPECT_EQ(calculator->open().error(), usb::UsbErrorKind::NoDevice);
    time.advance(3999ms);
    EXPECT_TRUE(bus.devices()->empty());
    time.advance(1ms);
    EXPECT_EQ(bus.devices()->size(), 1u);
    // Once the device has arrived, access_denied makes open fail with Access until grant_access()
    // is called.
    EXPECT_EQ(calculator->open().error(), usb::UsbErrorKind::Access);
    calculator->grant_access();
    EXPECT_TRUE(calculator->open().has_value());

    // config_from_json reads the same keys the struct holds; the two rejected inputs show that a
    // number in place of the boolean, and a negative delay, each fail instead of being converted.
    auto parsed = sim::config_from_json(Json::parse(R"({"appear_after_ms": 250, "access_denied": true})"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->appear_after_ms, 250u);
    EXPECT_TRUE(parsed->access_denied);
    EXPECT_FALSE(sim::config_from_json(Json::parse(R"({"access_denied": 1})")));
    EXPECT_FALSE(sim::config_from_json(Json::parse(R"({"appear_after_ms": -1})")));
}

TEST(DemoSettings, DefaultsAreALateCalculatorThatNeedsTheSetupAndJsonSwitchesThemOff) {
    // An empty text yields the built-in defaults rather than a parse error.
    auto defaults = demo_settings("");
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->calculator.appear_after_ms, kAppearAfterMs);
    EXPECT_TRUE(defaults->calculator.access_denied);
    EXPECT_FALSE(defaults->absent);
    // It holds a few variables of the usual kinds from the start, each in the calculator's own format.
    std::vector<std::pair<std::string, int>> held;
    for (const sim::StoredVariable& v : defaults->calculator.variables) {
        held.emplace_back(std::string(v.name.begin(), v.name.end()), v.type);
        ASSERT_GE(v.data.size(), 2u);
        // The first two bytes are a little-endian count; for example, bytes 03 00 give 3, so a
        // list must be 2 + 3 * 9 = 29 bytes and any other kind 2 + 3 = 5 bytes.
        const std::size_t count = v.data[0] | (v.data[1] << 8);
        EXPECT_EQ(v.data.size(), 2 + count * (v.type == 0x01 ? 9 : 1)) << held.back().first;  // lists count reals
    }
    // The order of the default variables is checked as well as their names and types; the second
    // name is compared byte for byte.
    EXPECT_EQ(held, (std::vector<std::pair<std::string, int>>{
                        {"HELLO", 0x05}, {"L\xE2\x82\x81", 0x01}, {"Str1", 0x04}, {"NOTES", 0x15}}));
    // An explicit empty "variables" array replaces the defaults rather than adding to them.
    EXPECT_TRUE(demo_settings(R"({"variables": []})")->calculator.variables.empty());

    // Keys left out of the JSON keep their defaults, as the identity check below shows.
    auto configured = demo_settings(R"({"appear_after_ms": 0, "access_denied": false, "granted_buffer_size": 250})");
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ(configured->calculator.appear_after_ms, 0u);
    EXPECT_FALSE(configured->calculator.access_denied);
    EXPECT_EQ(configured->calculator.granted_buffer_size, 250u);
    EXPECT_EQ(configured->calculator.identity, sim::CalculatorConfig::default_identity());

    EXPECT_TRUE(demo_settings(R"({"absent": true})")->absent);
    // Each failure is a text that starts with "--demo:" and names the stage that failed.
    EXPECT_EQ(demo_settings("{").error(), "--demo: not valid JSON");
    EXPECT_EQ(demo_settings("[]").error(), "--demo: the configuration must be a JSON object");
    // A misspelled key is an error, so an unknown key never falls back silently to the default.
    EXPECT_EQ(demo_settings(R"({"apear_after_ms": 0})").error(),
              "--demo: simulated calculator: \"apear_after_ms\" is not a setting of the simulated calculator");
    // A leading "@" makes the rest of the text a file path to read instead of inline JSON.
    EXPECT_EQ(demo_settings("@/nonexistent/demo.json").error(), "--demo: cannot read /nonexistent/demo.json");

    // The stand-in's faults by app id, beside the calculator's keys.
    auto faulty = demo_settings(R"({"server_faults": {"lumenpad": "wrong-digest", "quillbox": "slow:10@8"},
                                    "appear_after_ms": 0})");
    // The server faults sit in the same object as the calculator's keys and are taken out of it,
    // which leaves appear_after_ms to the calculator.
    ASSERT_TRUE(faulty) << faulty.error();
    EXPECT_EQ(faulty->calculator.appear_after_ms, 0u);
    ASSERT_EQ(faulty->server_faults.size(), 2u);
    // The faults come back as pairs in the order they were written, which the checks on index 0
    // and index 1 rely on.
    EXPECT_EQ(faulty->server_faults[0].first, "lumenpad");
    EXPECT_EQ(faulty->server_faults[0].second.kind, standin::Fault::Kind::wrong_digest);
    EXPECT_EQ(faulty->server_faults[1].second.kind, standin::Fault::Kind::slow_body);
    // An array, a value that is not text, and a misspelled kind each give their own message, and
    // the last two name the app id.
    EXPECT_EQ(demo_settings(R"({"server_faults": ["wrong-digest"]})").error(),
              "--demo: \"server_faults\" must map app ids to faults");
    EXPECT_EQ(demo_settings(R"({"server_faults": {"quillbox": 1}})").error(),
              "--demo: the fault of \"quillbox\" must be a text");
    EXPECT_EQ(demo_settings(R"({"server_faults": {"quillbox": "wrong-digets"}})").error(),
              "--demo: server fault of \"quillbox\": unknown fault kind \"wrong-digets\"");
}

TEST(DemoApps, AreValidAppVarFiles) {
    // DemoSession's tests rely on this order: index 0 is quillbox and index 1 is lumenpad.
    auto apps = demo_apps();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, "quillbox");
    EXPECT_EQ(apps[1].id, "lumenpad");
    for (const DemoApp& app : apps) {
        ASSERT_EQ(app.files.size(), 1u);
        const auto& file = app.files[0].content;
        // Success here means the file's own lengths and checksum agree with its contents.
        auto entries = usb::read_variable_file(file);  // lengths and checksum checked
        ASSERT_TRUE(entries) << app.id << ": " << entries.error();
        ASSERT_EQ(entries->size(), 1u);
        const usb::VariableEntry& entry = entries->front();
        // The entry's file name must equal the app's declared program name, which is the name the
        // calculator holds after an install.
        EXPECT_EQ(std::string(entry.file_name.begin(), entry.file_name.end()), app.files[0].program_name);
        EXPECT_EQ(entry.type, 0x15);  // AppVar
        EXPECT_TRUE(entry.archived);
        // An AppVar's contents begin with their own length.
        ASSERT_GE(entry.data.size(), 2u);
        // The same two-byte little-endian length prefix applies here; it must equal the number of
        // bytes that follow it.
        EXPECT_EQ(entry.data.size(), 2u + (entry.data[0] | (entry.data[1] << 8)));
    }
}

// The demo's world and the program's command table, assembled as main does in demo mode. The process's
// own settings point elsewhere: the demo's commands reach the stand-in only through what they are given,
// and making the world changes no environment variable.
class DemoSession : public ::testing::Test {
protected:
    // Members are initialised in declaration order: time, then key and url, then world from
    // settings() (which reads time), then dependencies from world and auth; reordering the member
    // declarations would break this.
    DemoSession()
        : key(std::make_unique<ScopedEnv>("CLERK_PUBLISHABLE_KEY", "pk_test_ZXhhbXBsZS5jb20k")),
          url(std::make_unique<ScopedEnv>("CORVANE_API_URL", "https://127.0.0.1:1/api/v1")),
          world(settings()),
          dependencies(world.usb(), auth, world.trust()) {
        // The environment points at port 1 on the local host, so a command that read the
        // environment instead of dependencies would fail; these checks also show that building the
        // world left both variables as they were.
        EXPECT_STREQ(std::getenv("CLERK_PUBLISHABLE_KEY"), "pk_test_ZXhhbXBsZS5jb20k");
        EXPECT_STREQ(std::getenv("CORVANE_API_URL"), "https://127.0.0.1:1/api/v1");
        // The base URL and the key come from the world's server, not from the environment set
        // above.
        dependencies.api_base_url = world.server().base_url();
        dependencies.publishable_key = world.server().publishable_key();
        dependencies.driver = world.driver_environment();
        dependencies.jwks = &jwks;
        // Commands also sleep through the fake clock, so fix_driver's pause is recorded instead of
        // actually waited.
        dependencies.sleep = time.sleep();
        // The demo commands are added to the table that was already built; DemoCommands below
        // shows that a plain table lacks them.
        table = build_command_table(dependencies);
        register_demo_commands(table, world);
    }
    DemoSettings settings() {
        // An empty calculator, so that what the tests send is all it holds (the demo's own variables are
        // DemoSettings' business).
        DemoSettings s = *demo_settings(R"({"variables": []})");
        s.now = time.now();
        s.sleep = time.sleep();
        return s;
    }
    // Every call shares one context, so login state and events carry over from one call to the
    // next within a test.
    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        return table.call(context, name, args);
    }

    // Declared before world because settings() uses it while world is being constructed.
    FakeTime time;
    std::unique_ptr<ScopedEnv> key, url;
    DemoWorld world;
    auth::AuthState auth;
    auth::JwksCache jwks;
    CommandDependencies dependencies;
    CommandTable table;
    Runtime runtime;
    RecordingSink events;
    // Built from runtime and events, which are declared above it and so already exist.
    CommandContext context{runtime, events};
};

TEST_F(DemoSession, SignInFindTheCalculatorSetUpAccessAndInstallAnApp) {
    // lastName is an empty text; get_user_info below reports it as null, while firstName keeps its
    // value.
    auto signed_in = call("demo_sign_in", {{"email", "Ada@Example.org"}, {"firstName", "Ada"}, {"lastName", ""}});
    ASSERT_TRUE(signed_in) << signed_in.error();
    // The token from demo_sign_in goes through the ordinary login command.
    auto login = call("login", {{"token", (*signed_in)["token"]}});
    ASSERT_TRUE(login) << login.error();
    auto user = call("get_user_info");
    ASSERT_TRUE(user) << user.error();
    // The profile keeps the email's capitals, even though ids ignore case (see
    // SignInNeedsAnEmailAddress...).
    EXPECT_EQ((*user)["email"], "Ada@Example.org");
    EXPECT_EQ((*user)["first_name"], "Ada");
    EXPECT_EQ((*user)["last_name"], nullptr);
    EXPECT_TRUE((*user)["id"].get<std::string>().starts_with("user_demo_"));

    // Before the calculator arrives, and after.
    EXPECT_EQ((*call("detect_calculator"))["connected"], false);
    // Before the delay has passed, the driver check reports NoDevice.
    EXPECT_EQ((*call("check_driver_status"))["state"], "NoDevice");
    // Advancing by exactly kAppearAfterMs is enough, matching the arrival boundary in
    // SimulatedArrival.
    time.advance(std::chrono::milliseconds(kAppearAfterMs));
    auto status = call("check_driver_status");
    ASSERT_TRUE(status) << status.error();
    // A visible device whose opening is refused is reported as WrongDriver here, as in the
    // "refused" row of the Linux decision table.
    EXPECT_EQ((*status)["state"], "WrongDriver");
    EXPECT_EQ((*status)["platform"], "linux");
    // The transfer fails while the calculator still denies access.
    EXPECT_FALSE(call("transfer_app", {{"appId", "quillbox"}}));  // access not set up yet

    // Counted before fix_driver, so only the sleeps that fix_driver makes are compared.
    const std::size_t waits = time.sleeps->size();
    auto fixed = call("fix_driver");
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)["state"], "Ready");
    // fix_driver sleeps exactly once, for kSetupPause, through the injected sleeper.
    ASSERT_EQ(time.sleeps->size(), waits + 1);
    EXPECT_EQ(time.sleeps->back(), kSetupPause);
    auto detected = call("detect_calculator");
    ASSERT_TRUE(detected) << detected.error();
    EXPECT_EQ((*detected)["connected"], true);

    // Clearing the recording here means the violations checked at the end come only from this
    // transfer.
    world.calculator()->clear_recording();
    auto installed = call("transfer_app", {{"appId", "quillbox"}});
    ASSERT_TRUE(installed) << installed.error();
    const auto quillbox = demo_apps()[0].files;
    // The expected bytes are the entry's data, not the whole file; the calculator stores only the
    // data.
    const auto entry = usb::read_variable_file(quillbox[0].content)->front();
    const auto stored = world.calculator()->variables();
    // Exactly one variable, because settings() started the calculator empty.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::string(stored[0].name.begin(), stored[0].name.end()), "QUILLBOX");
    EXPECT_TRUE(std::ranges::equal(stored[0].data, entry.data));
    EXPECT_TRUE(world.calculator()->recording().violations.empty());
}

TEST_F(DemoSession, ASpoiledDownloadSendsNothingUntilTheFaultIsClearedAndTheCalculatorReportsWhatItGot) {
    // Arrival and access are set directly on the world instead of through fix_driver, so this test
    // starts with a usable calculator.
    time.advance(std::chrono::milliseconds(kAppearAfterMs));
    world.calculator()->grant_access();
    auto token = call("demo_sign_in", {{"email", "ada@example.org"}, {"firstName", ""}, {"lastName", ""}});
    ASSERT_TRUE(call("login", {{"token", (*token)["token"]}}));
    // The report lists variables and violations; both empty means nothing reached the calculator.
    const Json nothing = Json{{"variables", Json::array()}, {"violations", Json::array()}};
    EXPECT_EQ(*call("demo_calculator_received"), nothing);

    ASSERT_TRUE(call("demo_set_server_fault", {{"appId", "lumenpad"}, {"fault", "wrong-digest"}}));
    // With wrong-digest set, the transfer fails its integrity check, and the unchanged report
    // after it shows nothing was sent.
    auto spoiled = call("transfer_app", {{"appId", "lumenpad"}});
    ASSERT_FALSE(spoiled);
    EXPECT_TRUE(spoiled.error().starts_with("Integrity check failed for LUMENPAD.")) << spoiled.error();
    EXPECT_EQ(*call("demo_calculator_received"), nothing);

    // An unknown kind is refused here without the "--demo:" prefix that the startup settings use.
    EXPECT_EQ(call("demo_set_server_fault", {{"appId", "lumenpad"}, {"fault", "bogus"}}).error(),
              "unknown fault kind \"bogus\"");
    // "none" clears the fault for that app.
    ASSERT_TRUE(call("demo_set_server_fault", {{"appId", "lumenpad"}, {"fault", "none"}}));
    auto installed = call("transfer_app", {{"appId", "lumenpad"}});
    ASSERT_TRUE(installed) << installed.error();
    const auto apps = demo_apps();
    const auto entry = usb::read_variable_file(apps[1].files[0].content)->front();
    // The report gives each received variable's name, type, archived flag, version and size, and
    // its data as standard base64 with padding.
    EXPECT_EQ(*call("demo_calculator_received"),
              (Json{{"variables", Json::array({{{"name", "LUMENPAD"},
                                                {"type", 0x15},
                                                {"archived", true},
                                                {"version", 0},
                                                {"size", entry.data.size()},
                                                {"data", base64_encode(entry.data, Base64Alphabet::Standard,
                                                                       Base64Padding::Required)}}})},
                    {"violations", Json::array()}}));
}

TEST_F(DemoSession, SignInNeedsAnEmailAddressAndTheUserFollowsFromIt) {
    // Every one of these texts is refused with the same message, whatever the reason it fails.
    for (const char* email : {"", " ", "ada", "ada@", "@example.org", "ada@example", "ada@example.", "a da@example.org",
                              "ada@@example.org", "ada@b@example.org"}) {
        auto result = call("demo_sign_in", {{"email", email}, {"firstName", ""}, {"lastName", ""}});
        ASSERT_FALSE(result) << email;
        EXPECT_EQ(result.error(), "Enter an e-mail address to sign in to the demo.") << email;
    }
    // A missing argument gives the table's generic missing-argument message, not the demo's own
    // text.
    EXPECT_EQ(call("demo_sign_in", {{"email", "ada@example.org"}}).error(),
              missing_argument_error("demo_sign_in", "firstName"));

    // Signs in and logs in with the given email, then returns the id the session reports.
    auto id_of = [&](const char* email) {
        auto token = call("demo_sign_in", {{"email", email}, {"firstName", ""}, {"lastName", "Lovelace"}});
        EXPECT_TRUE(call("login", {{"token", (*token)["token"]}}));
        return (*call("get_user_info"))["id"].get<std::string>();
    };
    const std::string ada = id_of("ada@example.org");
    // Ids ignore letter case in the email, so both spellings give one user.
    EXPECT_EQ(id_of("ADA@example.org"), ada);
    EXPECT_NE(id_of("grace@example.org"), ada);
    // The last sign-in used lastName "Lovelace", and the profile reports that name as given.
    EXPECT_EQ((*call("get_user_info"))["last_name"], "Lovelace");
}

TEST(DemoCommands, OnlyTheDemoTableHasTheDemoCommands) {
    sim::SimulatedBus bus;
    auth::AuthState auth;
    // Built from only a bare simulated bus and an auth state; the demo commands come only from
    // register_demo_commands.
    const CommandTable table = build_command_table({bus, auth});
    for (const char* name : {"demo_sign_in", "demo_set_server_fault", "demo_calculator_received"})
        EXPECT_FALSE(table.contains(name)) << name;
}

}  // namespace
}  // namespace corvane::demo
