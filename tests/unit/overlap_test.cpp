// Calls that overlap, as the window makes them: the back end runs each call as its own task, so these
// tests are mostly for the thread-sanitizer build (tools/tsan.sh), where any data race fails them.

#include <gtest/gtest.h>

#include <mutex>

#include "support/api_standin.h"
#include "core/backend.h"
#include "main/command_table.h"
#include "unit/test_support.h"

namespace corvane {
namespace {

using testing::ScopedEnv;

// Each test gets a fresh fixture. `key` and `api` are declared after `standin` because their
// initializers read its publishable key and base URL, so they must be built after it. `events` and
// `answers` are filled from the back end's tasks, so every write to them holds `lock`.
struct Overlap : ::testing::Test {
    testing::ApiStandIn standin;
    ScopedEnv key{"CLERK_PUBLISHABLE_KEY", standin.publishable_key()};
    ScopedEnv api{"CORVANE_API_URL", standin.base_url()};
    testing::CalculatorBench bench;
    auth::JwksCache jwks;
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, CommandResult>> answers;

    CommandTable table() {
        CommandDependencies dependencies(bench.bus, bench.auth, http::TrustSettings{standin.ca_pem()});
        dependencies.jwks = &jwks;
        // Any wait a command makes through `sleep` returns at once, so these tests spend no time
        // in it.
        dependencies.sleep = [](std::chrono::milliseconds) {};
        return build_command_table(dependencies);
    }
    void call(Backend& backend, std::string command, Json args = Json::object()) {
        // The callback can run on another thread after `call` has returned, so it keeps its own
        // copy of the command name and appends under the lock.
        backend.call({nullptr, command, std::move(args)}, [this, command](CommandResult result) {
            std::lock_guard guard(lock);
            answers.emplace_back(command, std::move(result));
        });
    }
    std::size_t ok_count(std::string_view command) {
        std::size_t n = 0;
        // This is read without the lock, which is only sound after `wait_idle`, when no callback
        // is still appending. Only answers that hold a value are counted.
        for (const auto& [name, result] : answers) n += name == command && result.has_value();
        return n;
    }
};

TEST_F(Overlap, DetectAndIdentifyDuringAnInstallation) {
    standin.add_app("cas", {{"CASPRGM", std::vector<std::uint8_t>(20000, 7)}});
    ASSERT_TRUE(bench.auth.token.with([&](auto& t) { t = standin.mint_token("user_1"); }));
    const CommandTable commands = table();
    {
        // The back end lives in its own block, so it is gone before the answers are checked.
        Backend backend(commands);
        backend.set_event_output([this](std::string_view event, const Json&) {
            std::lock_guard guard(lock);
            events.emplace_back(event);
        });
        call(backend, "transfer_app", {{"appId", "cas"}});
        for (int i = 0; i < 6; ++i) {
            call(backend, "detect_calculator");
            call(backend, "get_auth_status");
        }
        backend.wait_idle();
        backend.set_event_output(nullptr);
    }
    // One transfer_app plus six detect_calculator and six get_auth_status calls gives 13 answers.
    ASSERT_EQ(answers.size(), 13u);
    EXPECT_EQ(ok_count("get_auth_status"), 6u);
    // Every call answered; the installation's progress came from its workers as events.
    EXPECT_FALSE(events.empty());
    EXPECT_TRUE(bench.all_released());
}

TEST_F(Overlap, LoginsAtTheSameTime) {
    const CommandTable commands = table();
    {
        Backend backend(commands);
        for (int i = 0; i < 4; ++i) {
            call(backend, "login", {{"token", standin.mint_token("user_" + std::to_string(i))}});
            call(backend, "get_user_info");
            call(backend, "get_auth_token");
        }
        backend.wait_idle();
    }
    // Four rounds of three calls gives 12 answers. Only the logins must all succeed: each
    // get_user_info and get_auth_token may run before or after any login.
    ASSERT_EQ(answers.size(), 12u);
    EXPECT_EQ(ok_count("login"), 4u);
}

}  // namespace
}  // namespace corvane
