// The runtime where the system cannot start another thread: Linux's limit on a process's address space
// takes the room for a thread's stack away (setrlimit and /proc have no like on Windows).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/backend.h"
#include "core/command_surface.h"
#include "core/runtime.h"

namespace corvane {
namespace {

// In a child whose address space has no room for another thread's stack: a call is answered with a
// text instead of running on the caller's thread, and blocking work fails with its prefix.
TEST(Runtime, WithoutThreadsCallsAreAnsweredNotRunHere) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs address space of its own";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto starved = [] {
        CommandTable table;
        const std::thread::id caller = std::this_thread::get_id();
        bool ran_here = false;
        table.add("where", [&](CommandContext&) -> CommandResult {
            ran_here = std::this_thread::get_id() == caller;
            return Json(nullptr);
        });
        Backend backend(table);
        Runtime runtime;
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        std::string answer;
        backend.call({Json(1), "where", Json::object()},
                     [&](CommandResult r) { answer = r ? std::string("ran") : r.error(); });
        auto blocking = runtime.run_blocking<bool>("USB task failed", [] { return Result<bool>(true); });
        const bool ok = answer == kNoWorkerText && !ran_here && !blocking &&
                        blocking.error() == "USB task failed: no worker thread could be started";
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(starved(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace corvane
