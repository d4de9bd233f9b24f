// The elevated start on Linux: pkexec without a shell, our arguments intact, the exit code back, and
// pkexec's own answers (dismissed, not authorised, failed, missing) told apart. The real pkexec runs
// where the machine can authorise (as root it asks nothing); stand-in programs play pkexec's refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "driver/linux/pkexec_elevation.h"
#include "driver_fakes.h"

namespace corvane::driver {
namespace {

using linux_backend::PkexecElevation;
using testing::TempDir;

const std::vector<std::string> kArguments{"--corvane-install-winusb", "/tmp/a dir/install_result.txt", "",
                                          "say \"hi\"", "tab\there", "back\\slash", "$HOME;`id`|*"};

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

std::vector<std::string> probe_arguments(const std::filesystem::path& out, int exit_code) {
    std::vector<std::string> arguments{out.string(), std::to_string(exit_code)};
    arguments.insert(arguments.end(), kArguments.begin(), kArguments.end());
    return arguments;
}

// A stand-in for pkexec: a shell script with this body.
std::filesystem::path stand_in(const TempDir& temp, const std::string& name, const std::string& body) {
    auto path = temp.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(PkexecElevation, RealPkexecPassesArgumentsAndExitCode) {
    PkexecElevation elevation;
    TempDir temp;
    const auto out = temp.path() / "arguments";
    auto run = elevation.run_elevated(CORVANE_ELEVATED_PROBE, probe_arguments(out, 7));
    if (!run && !run.error().declined && run.error().detail.find("/pkexec: ") != std::string::npos)
        GTEST_SKIP() << "pkexec is not installed: " << run.error().detail;
    if (!run && !run.error().declined && run.error().detail.find("authority") != std::string::npos)
        GTEST_SKIP() << "pkexec cannot reach polkit here (no system bus or polkitd): " << run.error().detail;
    ASSERT_TRUE(run) << (run ? "" : run.error().detail);
    EXPECT_EQ(*run, 7);
    EXPECT_EQ(split_nul(testing::read_file(out)), kArguments);
}

TEST(PkexecElevation, ArgumentsReachTheProgramIntact) {
    TempDir temp;
    PkexecElevation elevation({stand_in(temp, "pkexec", "exec \"$@\"")});
    for (int code : {0, 1, 5}) {
        const auto out = temp.path() / ("arguments" + std::to_string(code));
        auto run = elevation.run_elevated(CORVANE_ELEVATED_PROBE, probe_arguments(out, code));
        ASSERT_TRUE(run) << run.error().detail;
        EXPECT_EQ(*run, code);
        EXPECT_EQ(split_nul(testing::read_file(out)), kArguments);
    }
}

TEST(PkexecElevation, PkexecRefusalsAndFailures) {
    TempDir temp;
    struct Case {
        const char* name;
        std::string body;
        std::expected<int, LaunchError> expected;
    };
    const Case cases[] = {
        {"dialog dismissed", "exit 126", std::unexpected(LaunchError{true, ""})},
        {"not authorised", "echo 'Error executing command as another user: Not authorized' >&2\n"
                           "echo >&2\necho 'This incident has been reported.' >&2\nexit 127",
         std::unexpected(LaunchError{true, ""})},
        {"no authority",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
         "directory' >&2\nexit 127",
         std::unexpected(LaunchError{
             false, "Error getting authority: Error initializing authority: Could not connect: No such file or "
                    "directory"})},
        {"silent 127", "exit 127",
         std::unexpected(LaunchError{false, "pkexec could not start the installer (exit code 127)"})},
        {"installer killed", "kill -9 $$", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PkexecElevation elevation({stand_in(temp, "pkexec", c.body)});
        auto run = elevation.run_elevated("/opt/corvane/corvane", {"--corvane-install-winusb", "/tmp/x"});
        ASSERT_EQ(run.has_value(), c.expected.has_value());
        if (run) {
            EXPECT_EQ(*run, *c.expected);
        } else {
            EXPECT_EQ(run.error().declined, c.expected.error().declined);
            EXPECT_EQ(run.error().detail, c.expected.error().detail);
        }
    }
}

TEST(PkexecElevation, MissingPkexec) {
    PkexecElevation elevation({"/nonexistent/bin/pkexec", "/nonexistent/sbin/pkexec"});
    auto run = elevation.run_elevated("/opt/corvane/corvane", {"--corvane-install-winusb"});
    ASSERT_FALSE(run);
    EXPECT_FALSE(run.error().declined);
    EXPECT_EQ(run.error().detail, "/nonexistent/bin/pkexec: No such file or directory");
}

}  // namespace
}  // namespace corvane::driver
