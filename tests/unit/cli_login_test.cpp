// The headless runner as a program, signing in against a loopback key-set server that it trusts
// through --ca-file: request by request, each answer read before the next request goes out.

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "common/base64.h"
#include "common/json.h"
#include "tls_test_support.h"

extern char** environ;

namespace corvane {
namespace {

// A child process with a pipe to its standard input and one from its standard output.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Child() {
        close_input();
        close(from_child_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (to_child_ >= 0) close(to_child_);
        to_child_ = -1;
    }
    // The next line of output, or "" after 20 s without one.
    std::string read_line() {
        for (;;) {
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            pollfd p{from_child_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return "";
            char chunk[4096];
            ssize_t n = read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

TEST(CorvaneCli, SignsInAgainstATrustedLoopbackKeySet) {
    auto authority = testing::make_test_authority();
    testing::HttpsTestServer server(authority);
    const auto& key = testing::RsaTestKey::shared(0);
    server.answer("/.well-known/jwks.json", 200, Json{{"keys", {key.jwk("ins_1")}}}.dump());

    const std::string domain = server.host_port() + "$";
    const std::string publishable =
        "pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                   Base64Alphabet::Standard, Base64Padding::Forbidden);
    setenv("CLERK_PUBLISHABLE_KEY", publishable.c_str(), 1);
    const std::string ca_file = ::testing::TempDir() + "/corvane-cli-test-authority.pem";
    std::ofstream(ca_file) << authority.ca_pem;

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    Json claims{{"sub", "user_42"}, {"email", "ada@example.test"}, {"iss", "https://" + server.host_port()},
                {"exp", now + 600}, {"nbf", now - 5}};
    const std::string token = key.sign(R"({"alg":"RS256","typ":"JWT","kid":"ins_1"})", claims.dump());

    Child cli({CORVANE_CLI_PATH, "--simulate", "--ca-file=" + ca_file});
    cli.send(Json{{"id", 1}, {"cmd", "get_auth_status"}}.dump());
    EXPECT_EQ(cli.read_line(), R"({"id":1,"cmd":"get_auth_status","ok":{"authenticated":false,"user":null}})");
    cli.send(Json{{"id", 2}, {"cmd", "login"}, {"args", {{"token", token}}}}.dump());
    EXPECT_EQ(cli.read_line(),
              R"({"id":2,"cmd":"login","ok":{"authenticated":true,"user":{"id":"user_42","email":"ada@example.test",)"
              R"("first_name":null,"last_name":null,"image_url":null}}})");
    cli.send(Json{{"id", 3}, {"cmd", "get_auth_status"}}.dump());
    EXPECT_EQ(cli.read_line(),
              R"({"id":3,"cmd":"get_auth_status","ok":{"authenticated":true,"user":{"id":"user_42",)"
              R"("email":"ada@example.test","first_name":null,"last_name":null,"image_url":null}}})");
    cli.send(Json{{"id", 4}, {"cmd", "get_auth_token"}}.dump());
    EXPECT_EQ(cli.read_line(), Json({{"id", 4}, {"cmd", "get_auth_token"}, {"ok", token}}).dump());
    cli.send(R"({"id": 5, "cmd": "login", "args": {}})");
    EXPECT_EQ(cli.read_line(), R"({"id":5,"cmd":"login","error":"Command login: missing argument \"token\""})");
    cli.send(R"({"id": 6, "cmd": "logout"})");
    EXPECT_EQ(cli.read_line(), R"({"id":6,"cmd":"logout","ok":null})");
    cli.send(R"({"id": 7, "cmd": "get_user_info"})");
    EXPECT_EQ(cli.read_line(), R"({"id":7,"cmd":"get_user_info","ok":null})");
    cli.close_input();
    EXPECT_EQ(server.requests("/.well-known/jwks.json"), 1u);
    unsetenv("CLERK_PUBLISHABLE_KEY");
}

TEST(CorvaneCli, WithoutTheAuthorityTheKeySetIsNotTrusted) {
    auto authority = testing::make_test_authority();
    testing::HttpsTestServer server(authority);
    const std::string domain = server.host_port() + "$";
    setenv("CLERK_PUBLISHABLE_KEY",
           ("pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                       Base64Alphabet::Standard, Base64Padding::Forbidden))
               .c_str(),
           1);
    const auto& key = testing::RsaTestKey::shared(0);
    Child cli({CORVANE_CLI_PATH, "--simulate"});
    cli.send(Json{{"id", 1}, {"cmd", "login"}, {"args", {{"token", key.sign(R"({"alg":"RS256","kid":"a"})", "{}")}}}}.dump());
    Json answer = Json::parse(cli.read_line());
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed to fetch JWKS: ")) << answer.dump();
    EXPECT_EQ(server.requests("/.well-known/jwks.json"), 0u);
    unsetenv("CLERK_PUBLISHABLE_KEY");
}

}  // namespace
}  // namespace corvane
