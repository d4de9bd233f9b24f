// The Linux backend without elevation: the calculator's access through the USB seam (simulated bus),
// the udev rule in a rules folder of the test, which programs may be elevated, and the way to set up
// the access by hand that a program which may not be elevated answers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "driver/check.h"
#include "driver/driver.h"
#include "driver/fix.h"
#include "driver/installer.h"
#include "driver/linux/pkexec_elevation.h"
#include "driver/linux/usb_access.h"
#include "unit/driver_fakes.h"
#include "sim/simulated_calculator.h"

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
constexpr const char* kLocalRule = "71-corvane-ti84ce-local.rules";

// The setup's folders in a folder of the test's, which stands for /etc: checked from there down, and this
// user's rather than root's.
UdevSetup setup_in(const std::filesystem::path& etc, linux_backend::UdevadmRunner udevadm,
                   std::filesystem::path packaged = {}) {
    return UdevSetup{.rules_directory = etc / "udev" / "rules.d",
                     .udevadm = std::move(udevadm),
                     .packaged_rules_directory = std::move(packaged),
                     .checked_from = etc,
                     .owner = ::geteuid()};
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask of whoever started the setup, as pkexec passes it on.
class Umask {
public:
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }

private:
    mode_t before_;
};

TEST(UdevRule, WrittenOnceThenReloadedAndTriggered) {
    TempDir temp;
    const auto rules = temp.path() / "udev" / "rules.d";
    UdevadmLog udevadm;
    const UdevSetup setup = setup_in(temp.path(), udevadm.runner());
    const auto rule = rules / kLocalRule;

    ASSERT_EQ(install_udev_rule(setup), 0);
    // The package's rule, under a line that marks it as the setup's.
    const std::string text = read_file(rule);
    EXPECT_EQ(text, linux_backend::local_udev_rule_text());
    EXPECT_TRUE(text.starts_with("# Written by the USB access setup of Corvane")) << text;
    EXPECT_TRUE(text.ends_with(linux_backend::udev_rule_text())) << text;
    EXPECT_NE(text.find("ATTR{idVendor}==\"0451\", ATTR{idProduct}==\"e008\", TAG+=\"uaccess\""),
              std::string::npos);
    struct stat first {};
    ASSERT_EQ(::stat(rule.c_str(), &first), 0);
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

    // The same rule in a file that others may change is replaced by one that only its owner can change.
    ASSERT_EQ(::chmod(rule.c_str(), 0666), 0);
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(mode_of(rule), 0644u);
    EXPECT_EQ(read_file(rule), linux_backend::local_udev_rule_text());

    // A different rule under our name is replaced whole, through a new file; no temporary is left.
    { std::ofstream(rule) << "# stale\n"; }
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(read_file(rule), linux_backend::local_udev_rule_text());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rules), {}), 1);

    // A link to the very rule is no rule of ours: replaced by the file, the link's target left alone.
    const auto elsewhere = temp.path() / "elsewhere.rules";
    { std::ofstream(elsewhere) << linux_backend::local_udev_rule_text(); }
    std::filesystem::remove(rule);
    std::filesystem::create_symlink(elsewhere, rule);
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(rule)));
    EXPECT_EQ(read_file(rule), linux_backend::local_udev_rule_text());
    EXPECT_EQ(read_file(elsewhere), linux_backend::local_udev_rule_text());
}

// pkexec passes the caller's umask on. Whatever it is, the folders the setup makes are 0755 and its rule
// 0644: with 000 nothing may come out writable by everyone, with 077 nothing unreadable.
TEST(UdevRule, ModesWhateverTheCallersUmask) {
    for (mode_t mask : {0000, 0077}) {
        SCOPED_TRACE(mask);
        TempDir temp;
        UdevadmLog udevadm;
        {
            Umask callers(mask);
            ASSERT_EQ(install_udev_rule(setup_in(temp.path(), udevadm.runner())), 0);
        }
        EXPECT_EQ(mode_of(temp.path() / "udev"), 0755u);
        EXPECT_EQ(mode_of(temp.path() / "udev" / "rules.d"), 0755u);
        EXPECT_EQ(mode_of(temp.path() / "udev" / "rules.d" / kLocalRule), 0644u);
    }
}

// udev runs what its rules name as root: a folder on the way to the rules that anyone but the owner could
// have changed (or put in place as a link) may hold a rule of theirs already, so the setup writes nothing
// and says why. An earlier setup run under umask 000 left /etc/udev writable by everyone.
TEST(UdevRule, RefusesRulesFoldersThatOthersCanChange) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void(const std::filesystem::path& etc)> prepare;
        std::string where;  // the folder found wrong, below the test's "etc"
        std::string why;
    };
    namespace fs = std::filesystem;
    auto folders = [](const fs::path& etc, mode_t udev, mode_t rules) {
        fs::create_directories(etc / "udev" / "rules.d");
        ::chmod((etc / "udev").c_str(), udev);
        ::chmod((etc / "udev" / "rules.d").c_str(), rules);
    };
    const Case cases[] = {
        {"/etc/udev writable by everyone", false, [&](const fs::path& etc) { folders(etc, 0777, 0755); },
         "/udev", "can be changed by others than root"},
        {"/etc/udev writable by its group", false, [&](const fs::path& etc) { folders(etc, 0775, 0755); },
         "/udev", "can be changed by others than root"},
        {"rules.d everyone's, sticky", false, [&](const fs::path& etc) { folders(etc, 0755, 01777); },
         "/udev/rules.d", "can be changed by others than root"},
        {"/etc itself writable by everyone", false,
         [&](const fs::path& etc) { ::chmod(etc.c_str(), 0777); }, "", "can be changed by others than root"},
        {"/etc/udev a link to a good folder", false,
         [&](const fs::path& etc) {
             fs::create_directories(etc.parent_path() / "elsewhere" / "rules.d");
             fs::create_directory_symlink(etc.parent_path() / "elsewhere", etc / "udev");
         },
         "/udev", "is a symbolic link"},
        {"rules.d a link to a good folder", false,
         [&](const fs::path& etc) {
             fs::create_directories(etc / "udev");
             fs::create_directories(etc.parent_path() / "elsewhere");
             fs::create_directory_symlink(etc.parent_path() / "elsewhere", etc / "udev" / "rules.d");
         },
         "/udev/rules.d", "is a symbolic link"},
        {"rules.d someone else's", true,
         [&](const fs::path& etc) {
             folders(etc, 0755, 0755);
             ASSERT_EQ(::chown((etc / "udev" / "rules.d").c_str(), 65534, 65534), 0);
         },
         "/udev/rules.d", "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root) continue;  // this user cannot give a folder away
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path etc = temp.path() / "etc";
        fs::create_directory(etc);
        c.prepare(etc);
        UdevadmLog udevadm;
        auto outcome = install_udev_rule(setup_in(etc, udevadm.runner()));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(),
                  "The USB access rule was not written: " + etc.string() + c.where + " " + c.why +
                      ". udev runs what its rules name as root, so the folders of its rules must belong to root, be "
                      "writable by root alone and not be symbolic links.");
        EXPECT_TRUE(udevadm.calls.empty());
        // Nothing was written anywhere, through a link neither.
        for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
            EXPECT_NE(entry.path().filename(), kLocalRule) << entry.path();
        ::chmod(etc.c_str(), 0700);
    }
}

TEST(UdevRule, UdevNotReloadedTellsToReplug) {
    for (const char* failing : {"control", "trigger"}) {
        SCOPED_TRACE(failing);
        TempDir temp;
        UdevadmLog udevadm;
        udevadm.fail_on = failing;
        auto outcome = install_udev_rule(setup_in(temp.path(), udevadm.runner()));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), kReplug);
        EXPECT_EQ(read_file(temp.path() / "udev" / "rules.d" / kLocalRule), linux_backend::local_udev_rule_text());
    }
}

TEST(UdevRule, UnwritableRulesFolder) {
    TempDir temp;
    std::ofstream(temp.path() / "udev") << "x";
    UdevadmLog udevadm;
    auto outcome = install_udev_rule(setup_in(temp.path(), udevadm.runner()));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Failed to write the USB access rule " +
                                   (temp.path() / "udev" / "rules.d" / kLocalRule).string() + ": " +
                                   (temp.path() / "udev").string() + " is not a folder");
    EXPECT_TRUE(udevadm.calls.empty());
}

// Installed from the Debian package, the rule is in /usr/lib/udev/rules.d already. The setup then writes
// no copy of its own (which would outlive the package's removal) but still has udev apply the rule; a
// calculator that opens needs no setup, so no password is asked at all.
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
        const auto etc = temp.path() / "etc";
        std::filesystem::create_directory(etc);
        std::filesystem::create_directories(packaged);
        if (c.packaged) std::ofstream(packaged / "70-corvane-ti84ce.rules") << linux_backend::udev_rule_text();

        sim::CalculatorConfig config;
        config.access_denied = c.access_denied;
        auto calculator = std::make_shared<sim::SimulatedCalculator>(config);
        sim::SimulatedBus bus;
        bus.add(calculator);
        UdevadmLog udevadm;
        UsbAccessKit kit(bus, setup_in(etc, udevadm.runner(), packaged));

        testing::FakeClock clock;
        testing::FakeElevation elevation;
        testing::FakePaths paths;
        // The elevated copy's part: the installer on the same kit; udev then grants the access.
        elevation.output = "OK\n";
        elevation.on_launch = [&] {
            std::ostringstream out;
            EXPECT_EQ(run_installer(kit, out), 0);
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
        EXPECT_EQ(std::filesystem::exists(etc / "udev" / "rules.d" / kLocalRule), c.copy_written);
        // Whenever the installer ran, udev reloaded its rules and re-triggered the calculator.
        EXPECT_EQ(udevadm.calls.size(), 2 * c.launches);
    }
}

TEST(PackagedRule, OnlyARegularFileUnderOurNameCounts) {
    TempDir temp;
    const auto packaged = temp.path() / "packaged";
    std::filesystem::create_directories(packaged / "70-corvane-ti84ce.rules");  // a directory, not the rule
    UdevadmLog udevadm;
    const UdevSetup setup = setup_in(temp.path(), udevadm.runner(), packaged);
    EXPECT_FALSE(linux_backend::packaged_rule_present(setup));
    ASSERT_EQ(install_udev_rule(setup), 0);
    EXPECT_EQ(read_file(temp.path() / "udev" / "rules.d" / kLocalRule), linux_backend::local_udev_rule_text());
    EXPECT_FALSE(linux_backend::packaged_rule_present(setup_in(temp.path(), {})));
}

TEST(LinuxInstaller, RuleOutputAndExitCode) {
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
        UsbAccessKit kit(bus, setup_in(temp.path(), udevadm.runner()));
        std::ostringstream out;
        EXPECT_EQ(run_installer(kit, out), c.exit_code);
        EXPECT_EQ(out.str(), c.written);
        EXPECT_EQ(std::filesystem::exists(temp.path() / "udev" / "rules.d" / kLocalRule), c.calculator);
    }
}

// Every case fails before the folders above the test's own: what they are does not matter here.
TEST(ElevatedProgram, OnlyAProgramThatOnlyRootCanChange) {
    EXPECT_TRUE(linux_backend::only_root_can_change("/usr/bin/env"));  // the system's own

    TempDir temp;
    const auto folder = temp.path() / "bin";
    const auto program = folder / "corvane";
    std::filesystem::create_directory(folder);
    { std::ofstream(program) << "#!/bin/sh\n"; }
    const bool root = ::geteuid() == 0;
    // Run by anyone else, the test's files are that user's: the file itself is refused first.
    auto unless_root = [&](std::string reason) {
        return root ? reason : program.string() + " belongs to user " + std::to_string(::geteuid());
    };
    const auto link = temp.path() / "link";
    struct Case {
        const char* name;
        mode_t program_mode;
        mode_t folder_mode;
        std::filesystem::path path;
        std::string reason;  // the first thing found wrong, from the file upwards
    };
    const Case cases[] = {
        {"writable by its group", 0775, 0755, program, program.string() + " can be changed by others than root"},
        {"writable by everyone", 0757, 0755, program, program.string() + " can be changed by others than root"},
        {"in a folder everyone may write to", 0755, 01777, program,
         unless_root(folder.string() + " can be changed by others than root")},
        {"in a folder its group may write to", 0755, 0775, program,
         unless_root(folder.string() + " can be changed by others than root")},
        {"a symbolic link to the system's own", 0755, 0755, link, link.string() + " is a symbolic link"},
        {"a folder", 0755, 0755, folder, folder.string() + " is not a regular file"},
        {"missing", 0755, 0755, folder / "missing", (folder / "missing").string() + ": No such file or directory"},
        {"relative", 0755, 0755, "usr/bin/env", "usr/bin/env is not a plain absolute path"},
        {"with ..", 0755, 0755, "/usr/bin/../bin/env", "/usr/bin/../bin/env is not a plain absolute path"},
    };
    std::filesystem::create_symlink("/usr/bin/env", link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(program.c_str(), c.program_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        auto checked = linux_backend::only_root_can_change(c.path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.reason);
    }
    if (root) {
        ::chmod(program.c_str(), 0755);
        ASSERT_EQ(::chown(program.c_str(), 65534, 0), 0);
        auto checked = linux_backend::only_root_can_change(program);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), program.string() + " belongs to user 65534");
        ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 0), 0);
        ::chmod(folder.c_str(), 0755);
        checked = linux_backend::only_root_can_change(program);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), folder.string() + " belongs to user 65534");
    }
}

TEST(ElevatedProgram, PkexecRefusesWithTheWayToSetUpByHand) {
    linux_backend::PkexecElevation elevation("set it up by hand", {"/nonexistent/pkexec"});
    EXPECT_TRUE(elevation.check_program("/usr/bin/env"));
    TempDir temp;
    auto refused = elevation.check_program(temp.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "set it up by hand");
}

TEST(ElevatedProgram, TheSentenceNamesTheCommandThatWritesOurRule) {
    const std::string sentence = linux_backend::manual_setup_sentence();
    const std::string rule = linux_backend::udev_rule_text();
    const std::string rule_line = rule.substr(rule.find('\n') + 1, rule.size() - rule.find('\n') - 2);
    EXPECT_TRUE(sentence.starts_with("This copy of Corvane cannot set up USB access by itself")) << sentence;
    EXPECT_NE(sentence.find("Install the Corvane package"), std::string::npos) << sentence;
    EXPECT_TRUE(
        sentence.ends_with(": echo '" + rule_line + "' | sudo tee /etc/udev/rules.d/71-corvane-ti84ce-local.rules"))
        << sentence;
    // The command writes exactly our rule's line: run through a shell into a file of the test's own.
    TempDir temp;
    const std::string command = sentence.substr(sentence.rfind(": echo '") + 2);
    const std::string into_test_file =
        command.substr(0, command.find(" | sudo tee ")) + " > '" + (temp.path() / "rule").string() + "'";
    ASSERT_EQ(std::system(into_test_file.c_str()), 0) << into_test_file;
    EXPECT_EQ(read_file(temp.path() / "rule"), rule_line + "\n");
}

TEST(RunningProgram, APathWhoseFileWasReplacedNamesTheNewFile) {
    const std::set<std::string> existing{"/usr/bin/corvane", "/opt/a (deleted)"};
    auto exists = [&](const std::filesystem::path& p) { return existing.contains(p.string()); };
    EXPECT_EQ(running_program_path("/usr/bin/corvane", exists), "/usr/bin/corvane");
    EXPECT_EQ(running_program_path("/usr/bin/corvane (deleted)", exists), "/usr/bin/corvane");
    EXPECT_EQ(running_program_path("/opt/a (deleted)", exists), "/opt/a (deleted)");  // a file of that very name
    EXPECT_EQ(running_program_path("/home/u/build/corvane (deleted)", exists), "/home/u/build/corvane (deleted)");
}

}  // namespace
}  // namespace corvane::driver
