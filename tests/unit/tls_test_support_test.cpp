// The TLS test support checked from the outside: libcurl as the client, OpenSSL as the verifier.

#include "support/tls_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

// --- a libcurl client -------------------------------------------------------------------------------

struct CurlCall {
    // Every member has a default, so the tests' designated initialisers may give any subset, in
    // declaration order.
    std::string url{};
    std::optional<std::string> ca_pem{};  // the only authority trusted
    std::vector<std::string> headers{};
    // Each "host:port:address" entry makes libcurl connect to that address while still checking
    // the certificate against the host named in the URL.
    std::vector<std::string> resolve{};   // CURLOPT_RESOLVE entries
    std::optional<std::string> post_body{};
    // The limit applies to the whole transfer (CURLOPT_TIMEOUT_MS), not to each read.
    long timeout_ms = 20000;
};

// code is libcurl's transport result. status reads 0 when no response line arrived, and
// content_length is -1 when no size was announced.
struct CurlOutcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string content_type;
    std::optional<std::string> location;
    curl_off_t content_length = -1;
};

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// When the pointer goes, curl_easy_cleanup frees the handle along with the connections it kept
// open.
CurlHandle new_handle() { return CurlHandle(curl_easy_init(), &curl_easy_cleanup); }

// Write callback: a return below size*count would make libcurl abort the transfer, so every chunk
// is taken whole.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// An empty vector gives a null list, which for CURLOPT_HTTPHEADER and CURLOPT_RESOLVE means none.
CurlList make_list(const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    for (const std::string& item : items) list = curl_slist_append(list, item.c_str());
    return CurlList(list, &curl_slist_free_all);
}

// Runs one call on `handle`, which keeps its connections between calls.
CurlOutcome perform(CURL* handle, const CurlCall& call) {
    CurlOutcome out;
    // Both lists live until the function returns, because libcurl reads them during perform
    // instead of copying them.
    const CurlList headers = make_list(call.headers);
    const CurlList resolve = make_list(call.resolve);
    // Reset clears every option from the previous call (headers, body, authority) but keeps the
    // connection cache, so the reuse test really sends over one connection.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
    // No signals, so timeouts work from the test's threads without libcurl relying on SIGALRM.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, call.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    if (call.ca_pem) {
        // CURL_BLOB_COPY makes libcurl keep its own copy, so the blob need only live in this
        // block. Clearing CAPATH means no system directory of certificates is searched as well.
        curl_blob blob{const_cast<char*>(call.ca_pem->data()), call.ca_pem->size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    // COPYPOSTFIELDS copies the body and turns the request into a POST.
    if (call.post_body) curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, call.post_body->c_str());

    out.code = curl_easy_perform(handle);
    // Read even when perform failed, so a failed call still reports what little libcurl learned.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &out.content_length);
    char* content_type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        out.content_type = content_type;
    }
    // Where a redirect points, read without following it (and without the headers API, which the
    // Windows build of libcurl leaves out).
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) out.location = location;
    return out;
}

// A fresh handle per call, so no connection is reused. The temporary owner lives until the end of
// the statement, which keeps get() valid for the whole of perform.
CurlOutcome fetch(const CurlCall& call) { return perform(new_handle().get(), call); }

// --- Base64url and RS256 checked with OpenSSL -------------------------------------------------------

std::string base64url_decode(std::string text) {
    // Maps base64url back to the standard alphabet and restores padding, because EVP_DecodeBlock
    // accepts only the padded standard form.
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // "Zg" has 2 characters, so (4 - 2) % 4 = 2 and it becomes "Zg=="; "Zm9v" needs (4 - 0) % 4 =
    // 0.
    const std::size_t padding = (4 - text.size() % 4) % 4;
    text.append(padding, '=');
    // EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as zero bytes, so the
    // result is cut by the padding count: "Zg==" decodes to 3 bytes, of which 1 is kept.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock returns -1 for a character outside the alphabet; the test is then marked
    // failed and an empty string is returned.
    EXPECT_GE(n, 0) << text;
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - padding);
    return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The public key a verifier would build from a JWK: modulus and exponent only.
PkeyPtr key_from_jwk(const Json& jwk) {
    // A JWK carries n and e as big-endian unsigned bytes, which is how BN_bin2bn reads them.
    const std::string n = base64url_decode(jwk.at("n").get<std::string>());
    const std::string e = base64url_decode(jwk.at("e").get<std::string>());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn_n(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn_e(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr), &BN_free);
    // OpenSSL 3 builds keys from named parameters: the builder collects n and e, to_param turns
    // them into a list, and fromdata with EVP_PKEY_PUBLIC_KEY makes a key with no private part.
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()), 1);
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()), 1);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // key stays null if any step fails, so the caller receives a null PkeyPtr, which the test
    // asserts against.
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
    return PkeyPtr(key, &EVP_PKEY_free);
}

bool rs256_verifies(const std::string& token, EVP_PKEY* key) {
    // The signing input is everything before the last dot (header.payload); only the text after
    // that dot is the signature.
    const std::size_t last_dot = token.rfind('.');
    const std::string signing_input = token.substr(0, last_dot);
    const std::string signature = base64url_decode(token.substr(last_dot + 1));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // SHA-256 over an RSA key with the default padding checks a PKCS#1 v1.5 signature, which is
    // what RS256 names.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
}

// Splits at every dot and keeps empty parts, so "a..b" gives three parts and a token with n dots
// gives n + 1.
std::vector<std::string> split_token(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
        parts.push_back(token.substr(start, dot - start));
    }
    parts.push_back(token.substr(start));
    return parts;
}

// --- the servers ------------------------------------------------------------------------------------

const TestAuthority& authority() {
    // Built once, on first use, and shared by every test in this file; a function-local static is
    // initialised safely even when threads race to reach it.
    static const TestAuthority value = make_test_authority();
    return value;
}

// /x is counted three times despite the query string and the POST, and all five requests go
// through one handle, so the counts hold on a reused connection.
TEST(HttpsTestServer, AnswersAsProgrammedAndCountsEveryRequestOnAReusedConnection) {
    HttpsTestServer server(authority(), RequestLog::Whole);
    server.answer("/x", 201, R"({"keys":[]})");
    server.answer("/page", 200, "<p>hi</p>", "text/html");
    EXPECT_EQ(server.url("/x"), "https://" + server.host_port() + "/x");

    const CurlHandle handle = new_handle();
    const CurlOutcome first = perform(handle.get(), {.url = server.url("/x"), .ca_pem = authority().ca_pem});
    ASSERT_EQ(first.code, CURLE_OK) << curl_easy_strerror(first.code);
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, R"({"keys":[]})");
    // answer() without a type serves application/json.
    EXPECT_EQ(first.content_type, "application/json");

    const CurlOutcome again = perform(handle.get(), {.url = server.url("/x?again=1"), .ca_pem = authority().ca_pem});
    EXPECT_EQ(again.status, 201);
    const CurlOutcome page = perform(handle.get(), {.url = server.url("/page"), .ca_pem = authority().ca_pem});
    EXPECT_EQ(page.body, "<p>hi</p>");
    EXPECT_EQ(page.content_type, "text/html");

    // A path never programmed gets 404 with a non-empty body and is still counted.
    const CurlOutcome unknown = perform(handle.get(), {.url = server.url("/nothing"), .ca_pem = authority().ca_pem});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_FALSE(unknown.body.empty());

    const CurlOutcome post = perform(handle.get(),
                                     {.url = server.url("/x"), .ca_pem = authority().ca_pem, .post_body = "{}"});
    // A path set up with answer() turns a POST away with 405.
    EXPECT_EQ(post.status, 405);

    EXPECT_EQ(server.requests("/x"), 3U);
    EXPECT_EQ(server.requests("/page"), 1U);
    EXPECT_EQ(server.requests("/nothing"), 1U);
    EXPECT_EQ(server.requests("/never"), 0U);
    EXPECT_EQ(server.received().size(), 5U);
}

TEST(HttpsTestServer, LogsExactlyTheHeadersTheClientSent) {
    HttpsTestServer server(authority(), RequestLog::Whole);
    server.answer("/x", 200, "{}");

    const CurlOutcome outcome = fetch({.url = server.url("/x?q=1%202"),
                                       .ca_pem = authority().ca_pem,
                                       .headers = {"Authorization: Bearer abc", "X-Twice: 1", "X-Twice: 2"}});
    ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);

    const std::vector<RequestRecord> log = server.received();
    ASSERT_EQ(log.size(), 1U);
    const RequestRecord& request = log.front();
    EXPECT_EQ(request.method, "GET");
    // path drops the query string; target keeps it, percent-encoding included.
    EXPECT_EQ(request.path, "/x");
    EXPECT_EQ(request.target, "/x?q=1%202");
    // Names match whatever their case, and a header sent twice is counted twice rather than
    // merged.
    EXPECT_EQ(request.header("authorization"), "Bearer abc");
    EXPECT_EQ(request.header_count("AUTHORIZATION"), 1U);
    EXPECT_EQ(request.header_count("x-twice"), 2U);
    EXPECT_EQ(request.header("Host"), server.host_port());
    EXPECT_EQ(request.header("User-Agent"), std::nullopt);  // libcurl sends none unless told to
    EXPECT_EQ(request.header_count("Cookie"), 0U);
    // Only what came over the wire: nothing the HTTP library adds for its own handlers.
    for (const auto& [name, value] : request.headers) {
        EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Authorization" || name == "X-Twice") << name;
    }
}

// answer_with passes the parsed request to a callback whose TestResponse sets status, body,
// content type and extra headers.
TEST(HttpsTestServer, HandlerSeesTheRequestAndShapesTheWholeResponse) {
    HttpsTestServer server(authority());
    server.answer_with("/login", [](const LoopbackServer::Request& request) {
        return TestResponse{.status = 302,
                            .body = request.method + " " + request.body + " " + request.header("x-token").value_or("-"),
                            .content_type = "text/plain",
                            .headers = {{"Location", "https://127.0.0.1:1/elsewhere"}}};
    });

    const CurlOutcome outcome = fetch(
        {.url = server.url("/login"), .ca_pem = authority().ca_pem, .headers = {"X-Token: t1"}, .post_body = "a=1"});
    ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.status, 302);
    EXPECT_EQ(outcome.body, "POST a=1 t1");
    EXPECT_EQ(outcome.content_type, "text/plain");
    EXPECT_EQ(outcome.location, "https://127.0.0.1:1/elsewhere");
}

TEST(HttpsTestServer, OnlyClientsThatTrustItsAuthorityForThatNameGetThrough) {
    const TestAuthority other = make_test_authority();
    const TestAuthority elsewhere = make_test_authority({"other.test"});
    ASSERT_NE(other.ca_pem, authority().ca_pem);

    struct Case {
        const char* name;
        const TestAuthority& served;
        const TestAuthority& trusted;
        const char* host;  // connected to at 127.0.0.1
        CURLcode expected;
    };
    const Case cases[] = {
        {"by address", authority(), authority(), "127.0.0.1", CURLE_OK},
        {"by DNS name", authority(), authority(), "localhost", CURLE_OK},
        {"other authority", authority(), other, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"name not in certificate", elsewhere, elsewhere, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsTestServer server(c.served);
        server.answer("/x", 200, "ok");
        const std::string host_port = std::string(c.host) + ":" + std::to_string(server.port());
        const CurlOutcome outcome = fetch({.url = "https://" + host_port + "/x",
                                           .ca_pem = c.trusted.ca_pem,
                                           .resolve = {host_port + ":127.0.0.1"}});
        EXPECT_EQ(outcome.code, c.expected) << curl_easy_strerror(outcome.code);
        // A failed handshake never reaches HTTP, so nothing is counted.
        EXPECT_EQ(server.requests("/x"), c.expected == CURLE_OK ? 1U : 0U);
    }
}

TEST(HttpsTestServer, SlowAnswerArrivesWholeOrTimesTheClientOut) {
    HttpsTestServer server(authority());
    // As the later cases show, the last argument is bytes per write: 8 bytes in writes of 3 with
    // 10 ms pauses arrive whole, far inside the 20 s default timeout.
    server.answer_slowly("/file", "abcdefgh", std::chrono::milliseconds(10), 3);

    const CurlOutcome whole = fetch({.url = server.url("/file"), .ca_pem = authority().ca_pem});
    ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
    EXPECT_EQ(whole.body, "abcdefgh");
    // The full length is announced up front even though the body comes in pieces.
    EXPECT_EQ(whole.content_length, 8);

    // A client that gives up mid-answer: the server writes on into the closed connection, and lives.
    server.answer_slowly("/drip", std::string(100, 'z'), std::chrono::milliseconds(20), 1);
    // 100 one-byte writes 20 ms apart need about 2 s, so a 200 ms timeout cuts the answer short.
    const CurlOutcome dropped = fetch({.url = server.url("/drip"), .ca_pem = authority().ca_pem, .timeout_ms = 200});
    EXPECT_EQ(dropped.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(dropped.code);
    EXPECT_LT(dropped.body.size(), 100U);
    // The pause lets the server run into the closed connection before it is asked again, so the
    // next fetch shows it kept serving.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fetch({.url = server.url("/file"), .ca_pem = authority().ca_pem}).body, "abcdefgh");

    // The first chunk goes out at once, the next only after the pause: the client gives up in between.
    auto stalled = std::make_unique<HttpsTestServer>(authority());
    stalled->answer_slowly("/file", "abcdefgh", std::chrono::seconds(20), 2);
    const CurlOutcome cut = fetch({.url = stalled->url("/file"), .ca_pem = authority().ca_pem, .timeout_ms = 500});
    EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(cut.code);
    // Writes of 2 with a 20 s pause: only "ab" arrives before the 500 ms timeout.
    EXPECT_EQ(cut.body, "ab");

    // Going away does not sit out the pause (nor die of the write to a closed connection).
    const auto before = std::chrono::steady_clock::now();
    // Destroying the server must break off the 20 s pause; the 10 s bound allows for slow machines
    // yet still catches a full wait.
    stalled.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

// With the default log, only the last kRecentRequests summaries are kept. The three /first
// requests at the front are pushed out, and requests() counts from those summaries alone.
TEST(HttpsTestServer, KeepsASummaryOfTheLastRequestsOnlyUnlessAskedForThemWhole) {
    HttpsTestServer server(authority());
    server.answer("/x", 200, "{}");
    const CurlHandle handle = new_handle();
    for (std::size_t i = 0; i < kRecentRequests + 3; ++i)
        perform(handle.get(), {.url = server.url(i < 3 ? "/first" : "/x"), .ca_pem = authority().ca_pem});
    const std::vector<RequestSummary> recent = server.recent();
    ASSERT_EQ(recent.size(), kRecentRequests);
    EXPECT_EQ(server.requests("/first"), 0U);  // the oldest have gone
    EXPECT_EQ(server.requests("/x"), kRecentRequests);
    EXPECT_EQ(recent.back().method, "GET");
    EXPECT_EQ(recent.back().path, "/x");
    EXPECT_EQ(recent.back().status, 200);
    // received() throws std::logic_error unless the server was built with RequestLog::Whole.
    EXPECT_THROW(server.received(), std::logic_error);  // nothing else was kept
}

// kRequestBodyLimit bytes pass and one byte more gets 413, both with Content-Length announced and
// with chunked encoding, where the server has to count as it reads.
TEST(HttpsTestServer, ReadsBodiesUpTo1MiBAndRefusesLargerOnesWithoutKeepingThem) {
    HttpsTestServer server(authority(), RequestLog::Whole);
    server.answer_with("/echo", [](const RequestRecord& request) {
        return TestResponse{.status = 200, .body = std::to_string(request.body.size()), .content_type = "text/plain", .headers = {}};
    });
    struct Case {
        std::size_t size;
        bool chunked;  // no length announced: the server finds the size as the body comes
        long status;
    };
    const Case cases[] = {
        {kRequestBodyLimit, false, 200},
        {kRequestBodyLimit, true, 200},
        {kRequestBodyLimit + 1, false, 413},
        {kRequestBodyLimit + 1, true, 413},
    };
    for (const Case& c : cases) {
        std::vector<std::string> headers;
        // Adding this header by hand makes libcurl send the POST body in chunks instead of
        // announcing its length.
        if (c.chunked) headers.push_back("Transfer-Encoding: chunked");
        const CurlOutcome outcome = fetch({.url = server.url("/echo"),
                                           .ca_pem = authority().ca_pem,
                                           .headers = headers,
                                           .post_body = std::string(c.size, 'b')});
        // A 413 is still a complete HTTP exchange, so the transport result is CURLE_OK in every
        // case.
        EXPECT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
        EXPECT_EQ(outcome.status, c.status) << c.size << (c.chunked ? " chunked" : "");
        if (c.status == 200) {
            EXPECT_EQ(outcome.body, std::to_string(c.size));
        }
    }
    const std::vector<RequestRecord> whole = server.received();
    const std::vector<RequestSummary> recent = server.recent();
    ASSERT_EQ(whole.size(), std::size(cases));
    ASSERT_EQ(recent.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(recent[i].status, cases[i].status) << i;
        // A refused request is still logged, but its body is not kept, so it reads as empty.
        EXPECT_EQ(whole[i].body.size(), cases[i].status == 200 ? cases[i].size : 0U) << i;
        EXPECT_EQ(whole[i].header("Transfer-Encoding"), cases[i].chunked ? std::optional<std::string>("chunked") : std::nullopt) << i;
    }
}

TEST(PlainHttpTestServer, AnswersOverPlainHttp) {
    PlainHttpTestServer server;
    server.answer("/x", 200, "plain");
    // url() adds the leading slash when the path lacks one.
    EXPECT_EQ(server.url("x"), "http://" + server.host_port() + "/x");
    // No ca_pem: plain HTTP needs no trust settings.
    const CurlOutcome outcome = fetch({.url = server.url("/x")});
    ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.body, "plain");
    EXPECT_EQ(server.requests("/x"), 1U);
}

// --- the signing keys -------------------------------------------------------------------------------

TEST(RsaTestKey, Base64urlUsesTheUrlAlphabetWithoutPadding) {
    // Each case is checked both ways, encoding with the key class and decoding with OpenSSL. 0xfb
    // 0xff gives "-_8", using '-' and '_' where standard Base64 has '+' and '/', and "f" gives
    // "Zg" without '=' padding.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff", 2), "-_8"}, {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, encoded] : cases) {
        EXPECT_EQ(RsaTestKey::base64url(bytes), encoded);
        EXPECT_EQ(base64url_decode(encoded), bytes);
    }
}

TEST(RsaTestKey, JwkDescribesTheKeyThatSigns) {
    // shared(0) is one process-wide key, so the JWK and the signature below come from the same
    // key.
    const RsaTestKey& key = RsaTestKey::shared(0);
    const Json jwk = key.jwk("k1");
    EXPECT_EQ(jwk.at("kty"), "RSA");
    EXPECT_EQ(jwk.at("kid"), "k1");
    EXPECT_EQ(jwk.at("use"), "sig");
    EXPECT_EQ(jwk.at("alg"), "RS256");
    // "AQAB" is the exponent 65537 as the three big-endian bytes 01 00 01.
    EXPECT_EQ(jwk.at("e"), "AQAB");
    const std::string modulus = base64url_decode(jwk.at("n").get<std::string>());
    // 256 bytes is a 2048-bit modulus; a set top bit in the first byte shows that no leading zero
    // byte was added.
    ASSERT_EQ(modulus.size(), 256U);  // big-endian, no leading zero byte
    EXPECT_NE(static_cast<unsigned char>(modulus.front()) & 0x80, 0);

    // Odd JSON goes in byte for byte.
    const std::string header = R"({"alg":"RS256","kid":"k1","kid":"k2"})";
    const std::string claims = "{\"sub\": \"u\",\n \"sub\": \"v\"}";
    const std::string token = key.sign(header, claims);
    const std::vector<std::string> parts = split_token(token);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(base64url_decode(parts[0]), header);
    EXPECT_EQ(base64url_decode(parts[1]), claims);

    const PkeyPtr public_key = key_from_jwk(jwk);
    ASSERT_NE(public_key, nullptr);
    EXPECT_TRUE(rs256_verifies(token, public_key.get()));
    // A different payload under the same signature must fail, and so must a token signed by the
    // second shared key.
    EXPECT_FALSE(rs256_verifies(parts[0] + "." + RsaTestKey::base64url(R"({"sub":"v"})") + "." + parts[2],
                                public_key.get()));
    EXPECT_FALSE(rs256_verifies(RsaTestKey::shared(1).sign(header, claims), public_key.get()));
}

TEST(RsaTestKey, SharedKeysAreMadeOncePerIndex) {
    EXPECT_EQ(&RsaTestKey::shared(0), &RsaTestKey::shared(0));
    EXPECT_NE(RsaTestKey::shared(0).n(), RsaTestKey::shared(1).n());
    // A key made with 1024 gives a 128-byte modulus, so the constructor's argument is the size in
    // bits.
    const RsaTestKey small(1024);
    EXPECT_EQ(base64url_decode(small.n()).size(), 128U);
}

}  // namespace
}  // namespace corvane::testing
