// fix_driver and the installer mode's flow through fake seams: no prompt, no hardware, no waiting.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/runtime.h"
#include "driver/driver.h"
#include "driver/driver_commands.h"
#include "driver/installer.h"
#include "driver_fakes.h"

namespace corvane::driver {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeElevation;
using testing::FakeKit;
using testing::FakePaths;
using testing::TempDir;
using Kind = DriverState::Kind;

const std::vector<DeviceEntry> kUnbound{DeviceEntry{}};
DeviceEntry bound_to(std::string driver) {
    DeviceEntry e;
    e.driver = std::move(driver);
    return e;
}

class FixDriver : public ::testing::Test {
protected:
    FixDriver() : kit(clock) {
        paths.temp_result = temp.path();
        environment.platform = Platform::Windows;
        environment.kit = &kit;
        environment.elevation = &elevation;
        environment.clock = &clock;
        environment.paths = &paths;
        kit.before = {kUnbound, OpenOutcome::AccessDenied};  // needs the setup on either platform
        kit.after = testing::KitView{std::vector{bound_to("WinUSB")}, OpenOutcome::Opened};  // and then is Ready
        elevation.on_launch = [this] { kit.switched = true; };
    }
    std::filesystem::path result_file() const { return temp.path() / "corvane_winusb" / "install_result.txt"; }

    TempDir temp;
    FakeClock clock;
    FakeKit kit;
    FakeElevation elevation;
    FakePaths paths;
    DriverEnvironment environment;
};

TEST_F(FixDriver, AnswersBeforeAnyLaunch) {
    struct Case {
        const char* name;
        testing::KitView view;
        std::optional<Kind> ready;  // the status answered, or
        std::string error;          // the failure
    };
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
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "corvane_winusb"));
    }
}

TEST_F(FixDriver, LaunchesItsOwnInstallerWithTheResultFile) {
    paths.executable_result = std::filesystem::path("/opt/corvane app/corvane");
    auto answer = fix_driver(environment);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(elevation.launches.size(), 1u);
    EXPECT_EQ(elevation.launches[0].program, "/opt/corvane app/corvane");
    EXPECT_EQ(elevation.launches[0].arguments,
              (std::vector<std::string>{"--corvane-install-winusb", result_file().string()}));
    struct stat st {};
    ASSERT_EQ(::lstat(result_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FixDriver, LaunchAndInstallerFailures) {
    const std::string timed_out = "Driver installation timed out. Unplug and re-plug the calculator, then try again.";
    struct Case {
        const char* name;
        Platform platform;
        std::expected<int, LaunchError> outcome;
        std::optional<std::string> result_text;
        std::string error;
    };
    const Case cases[] = {
        {"declined on Windows", Platform::Windows, std::unexpected(LaunchError{true, "1223"}), std::nullopt,
         "Driver installation needs administrator permission. Please try again and choose \"Yes\" on the Windows "
         "security prompt."},
        {"declined on Linux", Platform::Linux, std::unexpected(LaunchError{true, ""}), std::nullopt,
         "Driver installation needs administrator permission. Please try again and enter your password when "
         "asked."},
        {"other launch failure", Platform::Linux,
         std::unexpected(LaunchError{false, "/usr/bin/pkexec: No such file or directory"}), std::nullopt,
         "Failed to launch the driver installer: /usr/bin/pkexec: No such file or directory"},
        {"exit 1 with the result text", Platform::Windows, 1, timed_out + "\n", timed_out},
        {"text trimmed at both ends", Platform::Windows, 1, "  \t" + timed_out + "\r\n\n", timed_out},
        {"exit 5 and no file", Platform::Windows, 5, std::nullopt, "Driver installation failed (exit code 5)."},
        {"exit 1, only white space", Platform::Windows, 1, " \n", "Driver installation failed (exit code 1)."},
        {"unreadable exit code", Platform::Linux, -1, std::nullopt, "Driver installation failed (exit code -1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.platform = c.platform;
        kit.switched = false;
        elevation.outcome = c.outcome;
        elevation.result_text = c.result_text;
        auto answer = fix_driver(environment);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST_F(FixDriver, ResultFileOfAnEarlierRunIsNotRead) {
    std::filesystem::create_directories(result_file().parent_path());
    std::ofstream(result_file()) << "Driver installation was cancelled.\n";
    elevation.outcome = 3;
    auto answer = fix_driver(environment);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Driver installation failed (exit code 3).");
}

TEST_F(FixDriver, CannotPrepare) {
    paths.executable_result = fail("No such file or directory");
    auto answer = fix_driver(environment);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not locate the application executable: No such file or directory");

    paths.executable_result = std::filesystem::path("/opt/corvane/corvane");
    std::ofstream(temp.path() / "file") << "x";
    paths.temp_result = temp.path() / "file";  // a file where the temporary directory should be
    answer = fix_driver(environment);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to create temp dir: ")) << answer.error();
    EXPECT_TRUE(elevation.launches.empty());
}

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
        elevation.result_text = "not read on this path\n";
        auto answer = fix_driver(environment);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>(10, 1s)));
        EXPECT_EQ(kit.listings, 1 + 10);
    }
}

TEST(InstallerFlow, OutcomeResultFileAndExitCode) {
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
        TempDir temp;
        FakeClock clock;
        FakeKit kit(clock);
        kit.before.entries = c.entries;
        kit.install_result = c.install;
        const auto result_file = temp.path() / "install_result.txt";
        EXPECT_EQ(run_installer(kit, result_file, std::nullopt), c.exit_code);
        EXPECT_EQ(testing::read_file(result_file), c.written);
        // Started by hand without a result file: the same outcome, no file.
        EXPECT_EQ(run_installer(kit, std::nullopt, std::nullopt), c.exit_code);
    }
}

TEST(InstallerFlow, WorksOnTheFirstCalculatorNotOnWinusb) {
    FakeClock clock;
    FakeKit kit(clock);
    kit.before.entries = std::vector{bound_to("WinUSB"), bound_to("libusbK"), DeviceEntry{}};
    EXPECT_EQ(run_installer(kit, std::nullopt, std::nullopt), 0);
    ASSERT_EQ(kit.installed.size(), 1u);
    EXPECT_EQ(kit.installed[0].driver, "libusbK");
}

// The two commands through the table, as the page calls them: the status as JSON on success, and a
// worker that dies becomes the command's own text.
class ThrowingKit final : public DeviceKit {
public:
    Result<std::vector<DeviceEntry>> list_calculators() override { throw std::runtime_error("kit exploded"); }
    OpenOutcome try_open() override { return OpenOutcome::Failed; }
    Result<int> install(const DeviceEntry&) override { return 0; }
};

TEST_F(FixDriver, CommandsAnswerJsonAndNameAWorkerThatDied) {
    Runtime runtime;
    struct : EventSink {
        void emit(std::string_view, const Json&) noexcept override {}
    } events;
    CommandContext context{runtime, events};
    CommandTable table;
    auto shared = std::shared_ptr<DriverEnvironment>(&environment, [](DriverEnvironment*) {});
    register_driver_commands(table, shared);

    environment.platform = Platform::Linux;
    auto status = table.call(context, "check_driver_status", Json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(),
              R"({"state":"WrongDriver","platform":"linux","detail":"TI-84 CE detected, but this user account is not )"
              R"(allowed to open it. A one-time USB access setup is required."})");
    auto fixed = table.call(context, "fix_driver", Json::object());
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)["state"], "Ready");

    ThrowingKit throwing;
    environment.kit = &throwing;
    const std::string died = ": the worker stopped with an unexpected error (kit exploded)";
    EXPECT_EQ(table.call(context, "check_driver_status", Json::object()).error(), "Driver check failed" + died);
    EXPECT_EQ(table.call(context, "fix_driver", Json::object()).error(), "Driver install task failed" + died);
}

}  // namespace
}  // namespace corvane::driver
