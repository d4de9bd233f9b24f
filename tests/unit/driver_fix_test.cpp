// fix_driver and the installer mode's flow through fake seams: no prompt, no hardware, no waiting.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/runtime.h"
#include "driver/driver.h"
#include "driver/driver_commands.h"
#include "driver/installer.h"
#include "unit/driver_fakes.h"
#include "unit/test_support.h"

namespace corvane::driver {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeElevation;
using testing::FakeKit;
using testing::FakePaths;
using testing::TempDir;
using Kind = DriverState::Kind;

// A calculator bound to no driver: a default entry, whose driver name is left empty.
const std::vector<DeviceEntry> kUnbound{DeviceEntry{}};
DeviceEntry bound_to(std::string driver) {
    DeviceEntry e;
    e.driver = std::move(driver);
    return e;
}

// Wires the fakes into one environment. The kit shows an access-denied calculator until the fake
// elevation launches, and then a WinUSB-bound one that opens. clock is declared before kit, so
// kit(clock) binds to an already constructed clock. back_at stays 0, so the switch shows as soon
// as the launch has happened.
class FixDriver : public ::testing::Test {
protected:
    FixDriver() : kit(clock) {
        environment.platform = Platform::Windows;
        environment.kit = &kit;
        environment.elevation = &elevation;
        environment.clock = &clock;
        environment.paths = &paths;
        kit.before = {kUnbound, OpenOutcome::AccessDenied};  // needs the setup on either platform
        kit.after = testing::KitView{std::vector{bound_to("WinUSB")}, OpenOutcome::Opened};  // and then is Ready
        // The launch alone flips the kit. A test that launches more than once must set switched
        // back to false, or its next check already sees the after view.
        elevation.on_launch = [this] { kit.switched = true; };
    }
    FakeClock clock;
    FakeKit kit;
    FakeElevation elevation;
    FakePaths paths;
    DriverEnvironment environment;
};

// Each case ends before any launch, so kit.switched stays false and the after view set up by the
// fixture never shows.
TEST_F(FixDriver, AnswersBeforeAnyLaunch) {
    struct Case {
        const char* name;
        testing::KitView view;
        std::optional<Kind> ready;  // the status answered, or
        std::string error;          // the failure
    };
    // The driver name is matched whatever its case ("winusb", "WINUSB"). A WinUSB-bound calculator
    // counts as Ready even when the open fails because it is held elsewhere.
    const Case cases[] = {
        {"already ready", {std::vector{bound_to("winusb")}, OpenOutcome::Opened}, Kind::Ready, ""},
        {"already ready, held elsewhere", {std::vector{bound_to("WINUSB")}, OpenOutcome::Failed}, Kind::Ready, ""},
        {"no calculator", {std::vector<DeviceEntry>{}, OpenOutcome::Failed}, std::nullopt,
         "No TI-84 CE detected. Connect your calculator via USB, then try again."},
        {"listing failed", {fail("USB device enumeration failed: Busy"), OpenOutcome::Failed}, std::nullopt,
         "USB device enumeration failed: Busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit.before = c.view;
        auto answer = fix_driver(environment);
        if (c.ready) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->state.kind, *c.ready);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        }
        EXPECT_TRUE(elevation.launches.empty());
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

// TMPDIR points into a fresh folder, so any work folder or result file the fix left in the
// temporary folder would make it non-empty. The path with a space must reach both the check and
// the launch as one path.
TEST_F(FixDriver, LaunchesItsOwnInstallerWithTheSwitchAloneAndLeavesNoFile) {
    TempDir temp;
    corvane::testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    paths.executable_result = std::filesystem::path("/opt/corvane app/corvane");
    elevation.output = "OK\n";
    auto answer = fix_driver(environment);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(elevation.checked, (std::vector<std::filesystem::path>{"/opt/corvane app/corvane"}));
    ASSERT_EQ(elevation.launches.size(), 1u);
    EXPECT_EQ(elevation.launches[0].program, "/opt/corvane app/corvane");
    EXPECT_EQ(elevation.launches[0].arguments, (std::vector<std::string>{"--corvane-install-winusb"}));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));  // no work directory, no result file
}

// The refusal from check_program comes back word for word on either platform, before any launch or
// wait.
TEST_F(FixDriver, AProgramThatMayNotBeElevatedGetsTheRefusalWithoutAPrompt) {
    const std::string refusal = "Install the package, or run this command: echo 'rule' | sudo tee /x";
    elevation.allowed = fail(refusal);
    for (Platform platform : {Platform::Linux, Platform::Windows}) {
        environment.platform = platform;
        auto answer = fix_driver(environment);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), refusal);
    }
    EXPECT_TRUE(elevation.launches.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

// Failures of the launch itself, and nonzero exits of the installer. None of them may lead to
// waiting for the calculator.
TEST_F(FixDriver, LaunchAndInstallerFailures) {
    const std::string timed_out = "Driver installation timed out. Unplug and re-plug the calculator, then try again.";
    struct Case {
        const char* name;
        Platform platform;
        std::expected<int, LaunchError> outcome;
        std::string output;  // the installer's standard output
        std::string error;
    };
    // A declined prompt gets a sentence that depends on the platform. Other launch errors get
    // their detail behind a fixed prefix. A nonzero exit uses the installer's trimmed standard
    // output, or, when that is empty or only white space, a generic sentence with the exit code
    // (-1 included).
    const Case cases[] = {
        {"declined on Windows", Platform::Windows, std::unexpected(LaunchError{true, "1223"}), "",
         "Driver installation needs administrator permission. Please try again and choose \"Yes\" on the Windows "
         "security prompt."},
        {"declined on Linux", Platform::Linux, std::unexpected(LaunchError{true, ""}), "",
         "Driver installation needs administrator permission. Please try again and enter your password when "
         "asked."},
        {"other launch failure", Platform::Linux,
         std::unexpected(LaunchError{false, "/usr/bin/pkexec: No such file or directory"}), "",
         "Failed to launch the driver installer: /usr/bin/pkexec: No such file or directory"},
        {"exit 1 with its sentence", Platform::Windows, 1, timed_out + "\n", timed_out},
        {"text trimmed at both ends", Platform::Windows, 1, "  \t" + timed_out + "\r\n\n", timed_out},
        {"exit 5 and no output", Platform::Windows, 5, "", "Driver installation failed (exit code 5)."},
        {"exit 1, only white space", Platform::Windows, 1, " \n", "Driver installation failed (exit code 1)."},
        {"unreadable exit code", Platform::Linux, -1, "", "Driver installation failed (exit code -1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.platform = c.platform;
        // FakeElevation runs on_launch before it looks at the outcome, so the previous case
        // flipped switched even though it failed. Without this reset the next fix would find the
        // kit Ready and never launch.
        kit.switched = false;
        elevation.outcome = c.outcome;
        elevation.output = c.output;
        auto answer = fix_driver(environment);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

// The executable's error is prefixed, and nothing is checked or launched without a path.
TEST_F(FixDriver, CannotLocateTheProgram) {
    paths.executable_result = fail("No such file or directory");
    auto answer = fix_driver(environment);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not locate the application executable: No such file or directory");
    EXPECT_TRUE(elevation.checked.empty());
    EXPECT_TRUE(elevation.launches.empty());
}

// The kit shows Ready only once the fake clock reaches 4 s. With 1 s sleeps, checks at 0, 1, 2 and
// 3 s miss and the one at 4 s succeeds. That makes five checks after the launch and four sleeps,
// plus the one check before the launch.
TEST_F(FixDriver, CalculatorBackAfterFourSecondsIsReadyOnTheFifthCheck) {
    kit.back_at = 4s;
    auto answer = fix_driver(environment);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->to_json().dump(),
              R"({"state":"Ready","platform":"windows",)"
              R"("detail":"WinUSB driver is active and the calculator is accessible."})");
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>(4, 1s)));
    EXPECT_EQ(kit.listings, 1 + 5);
}

// kit.after is reset, so the calculator never comes back. Every attempt misses, giving ten 1 s
// sleeps and ten listings after the one before the launch. The fixture is shared across the loop,
// so its counters and views are reset per case. outcome keeps its default of 0, so the installer's
// output is not used.
TEST_F(FixDriver, TenMissesAfterTheInstallation) {
    struct Case {
        Platform platform;
        std::string error;
    };
    const Case cases[] = {
        {Platform::Windows,
         "The WinUSB driver was installed, but the calculator has not come back online yet. Unplug and re-plug the "
         "calculator, then check again."},
        {Platform::Linux,
         "USB access was set up, but the calculator has not come back online yet. Unplug and re-plug the "
         "calculator, then check again."},
    };
    for (const Case& c : cases) {
        environment.platform = c.platform;
        kit.after.reset();
        kit.before = {kUnbound, OpenOutcome::AccessDenied};
        clock.sleeps.clear();
        kit.listings = 0;
        elevation.output = "not read on this path\n";
        auto answer = fix_driver(environment);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>(10, 1s)));
        EXPECT_EQ(kit.listings, 1 + 10);
    }
}

// run_installer writes one line on the given stream and returns the exit code. Kit code -13
// (Exists) counts as success and writes "OK". An unlisted kit code names itself, for example
// Unknown(-42). Every failure here exits with 1.
TEST(InstallerFlow, OutcomeOnStandardOutputAndExitCode) {
    struct Case {
        const char* name;
        Result<std::vector<DeviceEntry>> entries;
        Result<int> install;
        int exit_code;
        std::string written;
    };
    const std::vector<DeviceEntry> one{DeviceEntry{}};
    const Case cases[] = {
        {"installed", one, 0, 0, "OK\n"},
        {"already in place (Exists)", one, -13, 0, "OK\n"},
        {"kit timed out", one, -7, 1,
         "Driver installation timed out. Unplug and re-plug the calculator, then try again.\n"},
        {"kit code unknown", one, -42, 1, "Driver installation failed: Unknown(-42).\n"},
        {"backend's own failure", one, fail("Failed to write the USB access rule /x: Read-only file system"), 1,
         "Failed to write the USB access rule /x: Read-only file system\n"},
        {"no calculator", std::vector<DeviceEntry>{}, 0, 1,
         "The calculator is no longer connected. Plug it back in and try again.\n"},
        {"listing failed", fail("USB device enumeration failed: Access"), 0, 1,
         "USB device enumeration failed: Access\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeKit kit(clock);
        kit.before.entries = c.entries;
        kit.install_result = c.install;
        std::ostringstream out;
        EXPECT_EQ(run_installer(kit, out), c.exit_code);
        EXPECT_EQ(out.str(), c.written);
    }
}

// Entries already on WinUSB are skipped, and the first other one is installed, here the
// libusbK-bound one. The later unbound entry is never touched, so exactly one install happens.
TEST(InstallerFlow, WorksOnTheFirstCalculatorNotOnWinusb) {
    FakeClock clock;
    FakeKit kit(clock);
    kit.before.entries = std::vector{bound_to("WinUSB"), bound_to("libusbK"), DeviceEntry{}};
    std::ostringstream out;
    EXPECT_EQ(run_installer(kit, out), 0);
    ASSERT_EQ(kit.installed.size(), 1u);
    EXPECT_EQ(kit.installed[0].driver, "libusbK");
}

// Any argument at all, even an empty string, is refused before the uid is looked at. Otherwise a
// uid other than 0 is refused only when needs_root is set.
TEST(InstallerFlow, TakesNoArgumentsAndOnLinuxRunsOnlyAsTheAdministrator) {
    struct Case {
        std::vector<std::string> arguments;
        unsigned uid;
        bool needs_root;
        std::optional<std::string> refusal;
    };
    const std::string no_arguments = "The USB access setup takes no arguments.";
    const std::string administrator = "The USB access setup must run with administrator rights.";
    const Case cases[] = {
        {{}, 0, true, std::nullopt},
        {{}, 1000, true, administrator},
        {{}, 1000, false, std::nullopt},
        // A path after the switch (once the result file) is refused before anything else, even for root.
        {{"/etc/shadow"}, 0, true, no_arguments},
        {{""}, 0, true, no_arguments},
        {{"/etc/shadow"}, 1000, true, no_arguments},
        {{"a", "b"}, 0, false, no_arguments},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " uid " + std::to_string(c.uid));
        auto allowed = installer_may_run(c.arguments, c.uid, c.needs_root);
        EXPECT_EQ(allowed.has_value(), !c.refusal.has_value());
        // The refusal text is compared only where one is expected. A mismatch in has_value has
        // already failed the check above.
        if (!allowed && c.refusal) {
            EXPECT_EQ(allowed.error(), *c.refusal);
        }
    }
}

// The two commands through the table, as the page calls them: the status as JSON on success, and a
// worker that dies becomes the command's own text.
class ThrowingKit final : public DeviceKit {
public:
    // Throws instead of answering, so the command's worker stops with an exception whose message
    // must show up in the command's error.
    Result<std::vector<DeviceEntry>> list_calculators() override { throw std::runtime_error("kit exploded"); }
    OpenOutcome try_open() override { return OpenOutcome::Failed; }
    Result<int> install(const DeviceEntry&) override { return 0; }
};

// Runs both commands through the registered table with a sink that drops every event. The table
// sees the fixture's own environment, so changes made to it later reach the registered commands.
TEST_F(FixDriver, CommandsAnswerJsonAndNameAWorkerThatDied) {
    Runtime runtime;
    struct : EventSink {
        void emit(std::string_view, const Json&) noexcept override {}
    } events;
    CommandContext context{runtime, events};
    CommandTable table;
    // The no-op deleter lets the table share the fixture's member without ever deleting it.
    auto shared = std::shared_ptr<DriverEnvironment>(&environment, [](DriverEnvironment*) {});
    sim::SimulatedBus bus;
    register_driver_commands(table, shared, bus);

    // On Linux the kit's AccessDenied reads as WrongDriver, with the USB access setup wording.
    environment.platform = Platform::Linux;
    auto status = table.call(context, "check_driver_status", Json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(),
              R"({"state":"WrongDriver","platform":"linux","detail":"TI-84 CE detected, but this user account is not )"
              R"(allowed to open it. A one-time USB access setup is required."})");
    // Goes through the fake launch, which flips the kit to its Ready view.
    auto fixed = table.call(context, "fix_driver", Json::object());
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)["state"], "Ready");

    ThrowingKit throwing;
    // Swapped after registration. The commands reach the kit through the shared environment, so
    // they now call the throwing kit.
    environment.kit = &throwing;
    const std::string died = ": the worker stopped with an unexpected error (kit exploded)";
    EXPECT_EQ(table.call(context, "check_driver_status", Json::object()).error(), "Driver check failed" + died);
    EXPECT_EQ(table.call(context, "fix_driver", Json::object()).error(), "Driver install task failed" + died);
}

}  // namespace
}  // namespace corvane::driver
