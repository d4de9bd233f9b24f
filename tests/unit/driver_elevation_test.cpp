// The elevated start on Linux: pkexec without a shell, our arguments intact, the exit code and the
// program's standard output back, and pkexec's own answers (dismissed, not authorised, failed, missing)
// told apart, with stand-in programs playing pkexec. The real pkexec runs in driver_pkexec_real_test,
// with a system bus and polkit of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "driver/linux/pkexec_elevation.h"
#include "unit/driver_fakes.h"
#include "unit/elevated_probe.h"

namespace corvane::driver {
namespace {

using linux_backend::PkexecElevation;
using testing::TempDir;

// A stand-in for pkexec: a shell script with this body.
std::filesystem::path stand_in(const TempDir& temp, const std::string& name, const std::string& body) {
    auto path = temp.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

PkexecElevation elevation_through(std::filesystem::path pkexec) {
    return PkexecElevation("not elevated here", {std::move(pkexec)});
}

TEST(PkexecElevation, ArgumentsReachTheProgramIntactAndItsOutputComesBack) {
    TempDir temp;
    PkexecElevation elevation = elevation_through(stand_in(temp, "pkexec", "exec \"$@\""));
    for (int code : {0, 1, 5}) {
        const auto out = temp.path() / ("arguments" + std::to_string(code));
        auto run = elevation.run_elevated(CORVANE_ELEVATED_PROBE, testing::probe_arguments(out, code));
        ASSERT_TRUE(run) << run.error().detail;
        EXPECT_EQ(run->exit_code, code);
        // Its standard output alone: what it writes on standard error is not part of the answer.
        EXPECT_EQ(run->output, "probe ran as uid " + std::to_string(::geteuid()) + "\n");
        EXPECT_EQ(testing::split_nul(testing::read_file(out)), testing::kAwkwardArguments);
    }
}

TEST(PkexecElevation, OnlyTheFirstFourKiBOfALongOutputAndNoStall) {
    TempDir temp;
    // Far more than a pipe holds, on both streams: neither may stall the program.
    PkexecElevation elevation = elevation_through(
        stand_in(temp, "pkexec", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 1"));
    auto run = elevation.run_elevated("/opt/corvane/corvane", {"--corvane-install-winusb"});
    ASSERT_TRUE(run) << run.error().detail;
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_EQ(run->output, std::string(4096, 'o'));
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
        PkexecElevation elevation = elevation_through(stand_in(temp, "pkexec", c.body));
        auto run = elevation.run_elevated("/opt/corvane/corvane", {"--corvane-install-winusb"});
        ASSERT_EQ(run.has_value(), c.expected.has_value());
        if (run) {
            EXPECT_EQ(run->exit_code, *c.expected);
        } else {
            EXPECT_EQ(run.error().declined, c.expected.error().declined);
            EXPECT_EQ(run.error().detail, c.expected.error().detail);
        }
    }
}

TEST(PkexecElevation, MissingPkexec) {
    PkexecElevation elevation("not elevated here", {"/nonexistent/bin/pkexec", "/nonexistent/sbin/pkexec"});
    auto run = elevation.run_elevated("/opt/corvane/corvane", {"--corvane-install-winusb"});
    ASSERT_FALSE(run);
    EXPECT_FALSE(run.error().declined);
    EXPECT_EQ(run.error().detail, "/nonexistent/bin/pkexec: No such file or directory");
}

}  // namespace
}  // namespace corvane::driver
