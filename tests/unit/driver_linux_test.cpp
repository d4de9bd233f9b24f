// The Linux backend without elevation: the calculator's access through the USB seam (simulated bus),
// the udev rule in a rules folder of the test, and the two files the elevated copy shares with us.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/check.h"
#include "driver/fix.h"
#include "driver/installer.h"
#include "driver/linux/usb_access.h"
#include "driver/secure_files.h"
#include "driver_fakes.h"
#include "simulated_calculator.h"

namespace corvane::driver {
namespace {

using linux_backend::UdevSetup;
using linux_backend::UsbAccessKit;
using testing::TempDir;
using testing::read_file;
using Kind = DriverState::Kind;

struct UdevadmLog {
    std::vector<std::vector<std::string>> calls;
    std::optional<std::string> fail_on;  // the first argument whose call fails
    linux_backend::UdevadmRunner runner() {
        return [this](const std::vector<std::string>& arguments) -> Result<> {
            calls.push_back(arguments);
            if (fail_on && arguments.at(0) == *fail_on) return fail("udevadm exited with code 1");
            return {};
        };
    }
};

DriverStatus check_on(usb::UsbBackend& bus) {
    UsbAccessKit kit(bus, UdevSetup{});
    DriverEnvironment environment;
    environment.platform = Platform::Linux;
    environment.kit = &kit;
    return check_driver(environment);
}

TEST(LinuxCheck, OnTheSimulatedBus) {
    struct Case {
        const char* name;
        std::optional<usb::UsbErrorKind> open_error;
        std::optional<usb::UsbErrorKind> enumeration_error;
        bool calculator;
        Kind kind;
        std::string detail;
    };
    const Case cases[] = {
        {"opens", std::nullopt, std::nullopt, true, Kind::Ready,
         "USB access is set up and the calculator is accessible."},
        {"permission refused", usb::UsbErrorKind::Access, std::nullopt, true, Kind::WrongDriver,
         "TI-84 CE detected, but this user account is not allowed to open it. A one-time USB access setup is "
         "required."},
        {"held by another program", usb::UsbErrorKind::Busy, std::nullopt, true, Kind::Ready,
         "USB access is set up, but the calculator could not be opened right now \u2014 it may be in use by another "
         "application."},
        {"only another TI product", std::nullopt, std::nullopt, false, Kind::NoDevice,
         "No TI-84 CE detected. Please connect your calculator via USB."},
        {"bus has no device at all", std::nullopt, usb::UsbErrorKind::NoDevice, true, Kind::NoDevice,
         "No TI-84 CE detected. Please connect your calculator via USB."},
        {"listing refused", std::nullopt, usb::UsbErrorKind::Access, true, Kind::Error,
         "USB device enumeration failed: Access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CalculatorConfig config;
        config.open_error = c.open_error;
        auto calculator = std::make_shared<sim::SimulatedCalculator>(config);
        sim::SimulatedBus bus;
        bus.add(std::make_shared<sim::OtherDevice>(0x0451, 0xE003));
        if (c.calculator) bus.add(calculator);
        bus.fail_enumeration(c.enumeration_error);
        DriverStatus status = check_on(bus);
        EXPECT_EQ(status.state.kind, c.kind);
        EXPECT_EQ(status.platform, "linux");
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(calculator->open_handles(), 0u);  // the test open closes again at once
    }
}

constexpr const char* kReplug =
    "USB access was set up, but the system could not apply it right away. Unplug and re-plug the calculator, then "
    "check again.";

TEST(UdevRule, WrittenOnceThenReloadedAndTriggered) {
    TempDir temp;
    const auto rules = temp.path() / "rules.d";
    UdevadmLog udevadm;
    UdevSetup setup{rules, udevadm.runner()};
    const auto rule = rules / "70-corvane-ti84ce.rules";

    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(read_file(rule), linux_backend::udev_rule_text());
    EXPECT_NE(read_file(rule).find("ATTR{idVendor}==\"0451\", ATTR{idProduct}==\"e008\", TAG+=\"uaccess\""),
              std::string::npos);
    struct stat first {};
    ASSERT_EQ(::stat(rule.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 07777, 0644u);
    const std::vector<std::vector<std::string>> expected_calls{
        {"control", "--reload-rules"},
        {"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=0451",
         "--attr-match=idProduct=e008"}};
    EXPECT_EQ(udevadm.calls, expected_calls);

    // The same rule again: not rewritten (same file), still applied, and reported as already there.
    udevadm.calls.clear();
    ASSERT_EQ(install_udev_rule(setup), -13);
    struct stat second {};
    ASSERT_EQ(::stat(rule.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(udevadm.calls, expected_calls);

    // A different rule under our name is replaced whole, through a new file; no temporary is left.
    { std::ofstream(rule) << "# stale\n"; }
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(read_file(rule), linux_backend::udev_rule_text());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rules), {}), 1);
}

TEST(UdevRule, UdevNotReloadedTellsToReplug) {
    for (const char* failing : {"control", "trigger"}) {
        SCOPED_TRACE(failing);
        TempDir temp;
        UdevadmLog udevadm;
        udevadm.fail_on = failing;
        auto outcome = install_udev_rule(UdevSetup{temp.path(), udevadm.runner()});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), kReplug);
        EXPECT_EQ(read_file(temp.path() / "70-corvane-ti84ce.rules"), linux_backend::udev_rule_text());
    }
}

TEST(UdevRule, UnwritableRulesFolder) {
    TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    UdevadmLog udevadm;
    auto outcome = install_udev_rule(UdevSetup{temp.path() / "file", udevadm.runner()});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Failed to write the USB access rule ")) << outcome.error();
    EXPECT_TRUE(udevadm.calls.empty());
}

// Installed from the Debian package, the rule is in /usr/lib/udev/rules.d already. The setup then writes
// no copy of its own (which would shadow the package's and outlive its removal) but still has udev apply
// the rule; a calculator that opens needs no setup, so no password is asked at all.
TEST(PackagedRule, NoSecondCopyAndNoPromptWhenTheCalculatorOpens) {
    struct Case {
        const char* name;
        bool packaged;
        bool access_denied;
        std::size_t launches;
        bool copy_written;
    };
    const Case cases[] = {
        {"packaged, calculator opens", true, false, 0, false},
        {"packaged, udev has not applied it yet", true, true, 1, false},
        {"run from the source tree, calculator opens", false, false, 0, false},
        {"run from the source tree, access refused", false, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const auto packaged = temp.path() / "usr-lib-udev-rules.d";
        const auto written = temp.path() / "etc-udev-rules.d";
        std::filesystem::create_directories(packaged);
        if (c.packaged) std::ofstream(packaged / "70-corvane-ti84ce.rules") << linux_backend::udev_rule_text();

        sim::CalculatorConfig config;
        config.access_denied = c.access_denied;
        auto calculator = std::make_shared<sim::SimulatedCalculator>(config);
        sim::SimulatedBus bus;
        bus.add(calculator);
        UdevadmLog udevadm;
        UsbAccessKit kit(bus, UdevSetup{written, udevadm.runner(), packaged});

        testing::FakeClock clock;
        testing::FakeElevation elevation;
        testing::FakePaths paths;
        paths.temp_result = temp.path();
        // The elevated copy's part: the installer on the same kit; udev then grants the access.
        elevation.on_launch = [&] {
            EXPECT_EQ(run_installer(kit, std::nullopt, std::nullopt), 0);
            calculator->grant_access();
        };
        DriverEnvironment environment;
        environment.platform = Platform::Linux;
        environment.kit = &kit;
        environment.elevation = &elevation;
        environment.clock = &clock;
        environment.paths = &paths;

        auto answer = fix_driver(environment);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->state.kind, Kind::Ready);
        EXPECT_EQ(elevation.launches.size(), c.launches);
        EXPECT_EQ(std::filesystem::exists(written / "70-corvane-ti84ce.rules"), c.copy_written);
        // Whenever the installer ran, udev reloaded its rules and re-triggered the calculator.
        EXPECT_EQ(udevadm.calls.size(), 2 * c.launches);
    }
}

TEST(PackagedRule, OnlyARegularFileUnderOurNameCounts) {
    TempDir temp;
    const auto packaged = temp.path() / "packaged";
    std::filesystem::create_directories(packaged / "70-corvane-ti84ce.rules");  // a directory, not the rule
    UdevadmLog udevadm;
    UdevSetup setup{temp.path() / "written", udevadm.runner(), packaged};
    EXPECT_FALSE(linux_backend::packaged_rule_present(setup));
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(read_file(temp.path() / "written" / "70-corvane-ti84ce.rules"), linux_backend::udev_rule_text());
    EXPECT_FALSE(linux_backend::packaged_rule_present(UdevSetup{temp.path() / "written", {}, {}}));
}

TEST(LinuxInstaller, RuleResultFileAndExitCode) {
    struct Case {
        const char* name;
        bool calculator;
        std::optional<std::string> udevadm_fails;
        int exit_code;
        std::string written;
    };
    const Case cases[] = {
        {"set up", true, std::nullopt, 0, "OK\n"},
        {"udev not reloaded", true, "control", 1, std::string(kReplug) + "\n"},
        {"calculator gone", false, std::nullopt, 1,
         "The calculator is no longer connected. Plug it back in and try again.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        sim::SimulatedBus bus;
        if (c.calculator) bus.add(std::make_shared<sim::SimulatedCalculator>());
        UdevadmLog udevadm;
        udevadm.fail_on = c.udevadm_fails;
        UsbAccessKit kit(bus, UdevSetup{temp.path() / "rules.d", udevadm.runner()});
        const auto result_file = temp.path() / "install_result.txt";
        EXPECT_EQ(run_installer(kit, result_file, std::nullopt), c.exit_code);
        EXPECT_EQ(read_file(result_file), c.written);
        EXPECT_EQ(std::filesystem::exists(temp.path() / "rules.d" / "70-corvane-ti84ce.rules"), c.calculator);
    }
}

TEST(ResultFile, PlantedLinksAndOtherFilesAreLeftAlone) {
    TempDir temp;
    const auto target = temp.path() / "precious";
    { std::ofstream(target) << "keep me\n"; }
    const auto result_file = temp.path() / "install_result.txt";

    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"symbolic link", [&] { std::filesystem::create_symlink(target, result_file); }},
        {"dangling symbolic link", [&] { std::filesystem::create_symlink(temp.path() / "new", result_file); }},
        {"hard link", [&] { std::filesystem::create_hard_link(target, result_file); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(result_file.c_str(), 0600), 0); }},
        {"directory", [&] { std::filesystem::create_directory(result_file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        testing::FakeClock clock;
        testing::FakeKit kit(clock);
        kit.before.entries = std::vector<DeviceEntry>{DeviceEntry{}};
        EXPECT_EQ(run_installer(kit, result_file, std::nullopt), 0);  // the outcome stands, the file is not written
        EXPECT_EQ(read_file(target), "keep me\n");
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "new"));
        std::filesystem::remove(result_file);
    }
}

TEST(ResultFile, HandedToTheUserWhoAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    TempDir temp;
    const auto result_file = temp.path() / "install_result.txt";
    { std::ofstream(result_file) << "an older and longer outcome\n"; }
    ASSERT_TRUE(write_result_file(result_file, "OK\n", 65534u));
    struct stat st {};
    ASSERT_EQ(::stat(result_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(read_file(result_file), "OK\n");

    ::setenv("PKEXEC_UID", "1234", 1);
    EXPECT_EQ(requesting_uid(), 1234u);
    for (const char* bad : {"", "x", "-1", "12x", "99999999999"}) {
        ::setenv("PKEXEC_UID", bad, 1);
        EXPECT_EQ(requesting_uid(), std::nullopt) << bad;
    }
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(requesting_uid(), std::nullopt);
}

TEST(WorkDirectory, OursAndPrivateOrRefused) {
    TempDir temp;
    const auto directory = temp.path() / "a" / "corvane_winusb";
    ASSERT_TRUE(prepare_work_directory(directory));  // with its missing parent
    struct stat st {};
    ASSERT_EQ(::lstat(directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ::chmod(directory.c_str(), 0777);
    ASSERT_TRUE(prepare_work_directory(directory));  // an existing one of ours is narrowed
    ASSERT_EQ(::lstat(directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const auto elsewhere = temp.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const auto linked = temp.path() / "linked";
    std::filesystem::create_directory_symlink(elsewhere, linked);
    auto refused = prepare_work_directory(linked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), linked.string() + " is a symbolic link");

    const auto file = temp.path() / "file";
    { std::ofstream(file) << "x"; }
    refused = prepare_work_directory(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), file.string() + " is not a directory");

    if (::geteuid() == 0) {
        const auto foreign = temp.path() / "foreign";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        refused = prepare_work_directory(foreign);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), foreign.string() + " belongs to another user");
    }
}

}  // namespace
}  // namespace corvane::driver
