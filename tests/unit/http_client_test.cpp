// The shared HTTPS client settings, against real servers on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/http_client.h"
#include "support/tls_test_support.h"
#include "unit/test_platform.h"

namespace corvane::http {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh test authority, a server whose certificate it signs that records every
// request whole, and trust settings that accept that authority.
struct HttpsClient : ::testing::Test {
    testing::TestAuthority authority = testing::make_test_authority();
    testing::HttpsTestServer server{authority, testing::RequestLog::Whole};  // the tests read the headers sent
    TrustSettings trust{authority.ca_pem};

    // Builds a new client for each call with the time limit and trust settings (the fixture's
    // unless `with` is given). A build failure is returned as the call's error.
    Result<Response> get(const std::string& url, std::vector<std::string> headers = {},
                         std::chrono::milliseconds limit = 5s, const TrustSettings* with = nullptr) {
        auto client = Client::build(limit, with ? *with : trust);
        if (!client) return fail(client.error());
        return client->get(url, headers);
    }
};

// The only header the server sees is the one passed in, exactly once. The client adds no
// User-Agent and no Cookie.
TEST_F(HttpsClient, SendsNothingOfItsOwn) {
    server.answer("/apps", 200, R"({"ok":true})");
    auto response = get(server.url("/apps"), {"Authorization: Bearer abc.def.ghi"});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");

    auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header_count("Authorization"), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc.def.ghi");
    EXPECT_EQ(requests[0].header_count("User-Agent"), 0u);
    EXPECT_EQ(requests[0].header_count("Cookie"), 0u);
}

// A 404 comes back as a response with its body, not as an error.
TEST_F(HttpsClient, EveryStatusIsAResponseAndRedirectsAreNotFollowed) {
    server.answer("/missing-app", 404, "no such app", "text/plain");
    auto response = get(server.url("/missing-app"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "no such app");

    server.answer_with("/moved", [&](const testing::RequestRecord&) {
        testing::TestResponse r;
        r.status = 302;
        r.headers = {{"Location", server.url("/elsewhere")}};
        return r;
    });
    // The 302 is returned as it is. The server records no request at /elsewhere, so the Location
    // header was not followed.
    response = get(server.url("/moved"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(server.requests("/elsewhere"), 0u);
}

TEST_F(HttpsClient, TrustsOnlyTheBuiltInRootsAndTheGivenAuthority) {
    server.answer("/k", 200, "{}");
    // The system's certificate stores, pointed at the test authority, must make no difference.
    std::string pem_path = ::testing::TempDir() + "/corvane-test-authority.pem";
    std::ofstream(pem_path) << authority.ca_pem;
    // Every system store setting points at the test authority. With roots-only trust the
    // connection must still fail on the certificate.
    testing::set_environment("SSL_CERT_FILE", pem_path.c_str());
    testing::set_environment("CURL_CA_BUNDLE", pem_path.c_str());
    testing::set_environment("SSL_CERT_DIR", ::testing::TempDir().c_str());
    const TrustSettings roots_only;
    auto refused = get(server.url("/k"), {}, 5s, &roots_only);
    // The variables are cleared before any assertion, so a failing ASSERT cannot end the test with
    // them still set.
    testing::set_environment("SSL_CERT_FILE", nullptr);
    testing::set_environment("CURL_CA_BUNDLE", nullptr);
    testing::set_environment("SSL_CERT_DIR", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();

    const TrustSettings stranger{testing::make_test_authority().ca_pem};
    // A certificate from a different authority is refused before any request reaches the server,
    // so /k counts zero.
    EXPECT_FALSE(get(server.url("/k"), {}, 5s, &stranger));
    EXPECT_EQ(server.requests("/k"), 0u);

    EXPECT_TRUE(get(server.url("/k")));
    EXPECT_FALSE(builtin_root_certificates().empty());
}

TEST(HttpClient, OnlyHttpsIsSpoken) {
    testing::PlainHttpTestServer plain;
    plain.answer("/apps", 200, "{}");
    // Built with a time limit only. Plain http, ftp and file URLs must each fail as "not
    // supported", and the plain server receives nothing.
    auto client = Client::build(5s);
    ASSERT_TRUE(client);
    for (const std::string& url : {plain.url("/apps"), std::string("ftp://127.0.0.1/apps"),
                                   std::string("file:///etc/hostname")}) {
        auto response = client->get(url);
        ASSERT_FALSE(response) << url;
        EXPECT_NE(response.error().find("not supported"), std::string::npos) << response.error();
    }
    EXPECT_EQ(plain.requests("/apps"), 0u);
}

TEST_F(HttpsClient, ABodyOverTheRequestsLimitIsAnErrorOfItsBody) {
    struct Case {
        std::size_t size;
        bool chunked;  // no Content-Length to refuse it early: the limit holds while the body arrives
    };
    // Sizes 1000 and 1001 on both sides of a 1000-byte limit, sent with a length and chunked. Over
    // the limit, the status still arrives, with a body_error and at most 1000 bytes of body.
    for (const Case c : {Case{1000, false}, Case{1001, false}, Case{1000, true}, Case{1001, true}}) {
        testing::TestResponse answer;
        answer.body = std::string(c.size, 'x');
        answer.chunked = c.chunked;
        server.answer_with("/body", [answer](const testing::RequestRecord&) { return answer; });
        auto client = Client::build(5s, trust);
        ASSERT_TRUE(client) << client.error();
        // The third argument is the body limit for this request, 1000 bytes.
        auto response = client->get(server.url("/body"), {}, 1000);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        if (c.size <= 1000) {
            EXPECT_FALSE(response->body_error) << *response->body_error;
            EXPECT_EQ(response->body.size(), c.size);
        } else {
            EXPECT_EQ(response->body_error, "the answer is larger than the 1000 bytes allowed") << c.chunked;
            EXPECT_LE(response->body.size(), 1000u);
        }
    }
    // 16 << 20 is 16777216 bytes, shown as "16 MiB"; 256 << 10 is 262144, shown as "256 KiB".
    EXPECT_EQ(size_text(16u << 20), "16 MiB");
    EXPECT_EQ(size_text(256u << 10), "256 KiB");
}

TEST_F(HttpsClient, TheTimeLimitCoversTheWholeExchange) {
    // Data keeps arriving, a little at a time, for longer than the limit.
    server.answer_slowly("/slow", std::string(40, 'x'), 100ms, 2);
    // The 600 ms limit covers the whole exchange, not just each pause between pieces. The body
    // outlasts it although data keeps coming.
    auto response = get(server.url("/slow"), {}, 600ms);
    // The head came in time, so there is a response; its body did not.
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body_error);
    EXPECT_NE(response->body_error->find("timed out"), std::string::npos) << *response->body_error;

    // A server that never answers at all: no response.
    server.answer_with("/silent", [](const testing::RequestRecord&) {
        // The handler sleeps 1500 ms against a 300 ms limit, so no head ever arrives and the call
        // fails outright.
        std::this_thread::sleep_for(1500ms);
        return testing::TestResponse{};
    });
    response = get(server.url("/silent"), {}, 300ms);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

}  // namespace
}  // namespace corvane::http
