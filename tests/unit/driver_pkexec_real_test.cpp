// The elevated start through the real pkexec and polkit, with a small program in place of the
// installer. ctest runs it through tests/driver/private_polkit.sh, which gives it a system bus and a
// polkit daemon of its own; it runs as root, whom polkit authorises without a prompt.

#include <gtest/gtest.h>
#include <unistd.h>

#include "driver/linux/pkexec_elevation.h"
#include "unit/driver_fakes.h"
#include "unit/elevated_probe.h"

namespace corvane::driver {
namespace {

using testing::TempDir;

TEST(RealPkexec, RunsTheProgramAsRootWithItsArgumentsIntactAndPassesItsOutputAndExitCode) {
    ASSERT_EQ(::geteuid(), 0u) << "run as root, through tests/driver/private_polkit.sh";
    linux_backend::PkexecElevation elevation("not elevated here");
    TempDir temp;
    for (int code : {0, 1, 7}) {
        SCOPED_TRACE(code);
        const auto out = temp.path() / ("arguments" + std::to_string(code));
        auto run = elevation.run_elevated(CORVANE_ELEVATED_PROBE, testing::probe_arguments(out, code));
        ASSERT_TRUE(run) << run.error().detail;
        EXPECT_EQ(run->exit_code, code);
        EXPECT_EQ(run->output, "probe ran as uid 0\n");
        EXPECT_EQ(testing::split_nul(testing::read_file(out)), testing::kAwkwardArguments);
    }
}

TEST(RealPkexec, AProgramPkexecCannotRunIsALaunchFailureNamedByPkexec) {
    linux_backend::PkexecElevation elevation("not elevated here");
    auto run = elevation.run_elevated("/nonexistent/corvane", {"--corvane-install-winusb"});
    ASSERT_FALSE(run);
    EXPECT_FALSE(run.error().declined);
    EXPECT_NE(run.error().detail.find("/nonexistent/corvane"), std::string::npos) << run.error().detail;
}

}  // namespace
}  // namespace corvane::driver
