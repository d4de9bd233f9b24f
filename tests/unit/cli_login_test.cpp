// The headless runner as a program, signing in against a loopback key-set server that it trusts
// through --ca-file: request by request, each answer read before the next request goes out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "common/base64.h"
#include "common/json.h"
#include "unit/child_process.h"
#include "support/tls_test_support.h"

namespace corvane {
namespace {

using testing::Child;

// The steps must run in this order: serve the key set, export the publishable key, write the CA
// file, sign the token, then start the child. The child inherits the environment and reads the
// file only after that point.
TEST(CorvaneCli, SignsInAgainstATrustedLoopbackKeySet) {
    auto authority = testing::make_test_authority();
    testing::HttpsTestServer server(authority);
    const auto& key = testing::RsaTestKey::shared(0);
    // The key set holds the one shared key under kid "ins_1", the same kid the token header names
    // at 39, so that key is the one that verifies the signature.
    server.answer("/.well-known/jwks.json", 200, Json{{"keys", {key.jwk("ins_1")}}}.dump());

    const std::string domain = server.host_port() + "$";
    // The publishable key is "pk_test_" followed by the server's host:port plus "$", base64 in the
    // standard alphabet with no padding. This is how the child is told which host serves the key
    // set.
    const std::string publishable =
        "pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                   Base64Alphabet::Standard, Base64Padding::Forbidden);
    setenv("CLERK_PUBLISHABLE_KEY", publishable.c_str(), 1);
    const std::string ca_file = ::testing::TempDir() + "/corvane-cli-test-authority.pem";
    // The temporary stream is flushed and closed at the end of this statement, so the PEM is
    // complete before the CLI starts.
    std::ofstream(ca_file) << authority.ca_pem;

    // The times are whole seconds since the epoch. With now = 1000, nbf is 995 and exp is 1600, so
    // the moment the child checks falls inside the token's window.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    Json claims{{"sub", "user_42"}, {"email", "ada@example.test"}, {"iss", "https://" + server.host_port()},
                {"exp", now + 600}, {"nbf", now - 5}};
    const std::string token = key.sign(R"({"alg":"RS256","typ":"JWT","kid":"ins_1"})", claims.dump());

    // --ca-file makes the child trust the authority that signed the loopback server's certificate.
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
    // This login fails on its arguments before any key-set fetch, so the count checked at 61 stays
    // at one.
    cli.send(R"({"id": 5, "cmd": "login", "args": {}})");
    EXPECT_EQ(cli.read_line(), R"({"id":5,"cmd":"login","error":"Command login: missing argument \"token\""})");
    cli.send(R"({"id": 6, "cmd": "logout"})");
    EXPECT_EQ(cli.read_line(), R"({"id":6,"cmd":"logout","ok":null})");
    cli.send(R"({"id": 7, "cmd": "get_user_info"})");
    EXPECT_EQ(cli.read_line(), R"({"id":7,"cmd":"get_user_info","ok":null})");
    // Closing stdin ends the session before the server's request count is read.
    cli.close_input();
    EXPECT_EQ(server.requests("/.well-known/jwks.json"), 1u);
    // Unsetting the variable keeps it from leaking into later tests that start a child.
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
    // Without --ca-file the loopback certificate chain is not trusted.
    Child cli({CORVANE_CLI_PATH, "--simulate"});
    // The kid and the empty claims never matter here, because fetching the key set fails first.
    cli.send(Json{{"id", 1}, {"cmd", "login"}, {"args", {{"token", key.sign(R"({"alg":"RS256","kid":"a"})", "{}")}}}}.dump());
    Json answer = Json::parse(cli.read_line());
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed to fetch JWKS: ")) << answer.dump();
    // No request for the key set is recorded, so the failure happens before any HTTP request is
    // served.
    EXPECT_EQ(server.requests("/.well-known/jwks.json"), 0u);
    unsetenv("CLERK_PUBLISHABLE_KEY");
}

}  // namespace
}  // namespace corvane
