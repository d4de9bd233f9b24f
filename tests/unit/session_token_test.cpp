// Token verification against a real HTTPS key-set server on loopback, with keys and a certificate
// authority made for the test, and clocks the test moves by hand.

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/account_commands.h"
#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "auth/session_token.h"
#include "common/base64.h"
#include "unit/test_support.h"
#include "support/tls_test_support.h"
#include "unit/test_platform.h"

namespace corvane::auth {
namespace {

using testing::RsaTestKey;

// A fixed wall-clock time in seconds. Token times are set relative to it, and `now` starts here.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kJwksPath = "/.well-known/jwks.json";

// Builds a publishable key in the shape the verifier reads: "pk_test_" followed by the Base64 of
// "host:port$", in the standard alphabet with no padding. The server's address inside it tells the
// verifier where to fetch the key set.
std::string encode_key(std::string_view domain_and_dollar) {
    return "pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain_and_dollar.data()),
                                                domain_and_dollar.size()),
                                      Base64Alphabet::Standard, Base64Padding::Forbidden);
}

struct KeySetServer : ::testing::Test {
    testing::TestAuthority authority = testing::make_test_authority();
    testing::HttpsTestServer server{authority};
    // Trusts the test authority, so the HTTPS handshake with the loopback server succeeds.
    http::TrustSettings trust{authority.ca_pem};
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1000)};
    // The cache reads time only through this lambda, so tests age it by moving `monotonic` by
    // hand.
    JwksCache cache{[this] { return monotonic; }};
    std::int64_t now = kNow;
    // Verification uses the cache, a wall clock read from `now`, and the trust settings.
    VerificationEnvironment environment{cache, [this] { return now; }, trust};
    // The server's own https origin, which the verifier accepts as the token's issuer.
    std::string issuer = "https://" + server.host_port();
    // Holds the environment's earlier publishable key, so TearDown can put it back.
    std::optional<std::string> saved_key;

    const RsaTestKey& key = RsaTestKey::shared(0);
    const RsaTestKey& other_key = RsaTestKey::shared(1);

    void SetUp() override {
        if (const char* k = std::getenv("CLERK_PUBLISHABLE_KEY")) saved_key = k;
        // Points the verifier at this test's server before any key set is served.
        testing::set_environment("CLERK_PUBLISHABLE_KEY", encode_key(server.host_port() + "$").c_str());
        // Serves key k1 by default, so tokens from `token` verify without setup.
        serve_keys({key.jwk("k1")});
    }
    void TearDown() override {
        // Passes nullptr when there was no earlier key.
        testing::set_environment("CLERK_PUBLISHABLE_KEY", saved_key ? saved_key->c_str() : nullptr);
    }

    void serve_keys(std::vector<Json> keys) {
        Json set = Json::object();
        set["keys"] = Json(std::move(keys));
        server.answer(std::string(kJwksPath), 200, set.dump());
    }
    // Counts requests the server received on the key-set path, which is how tests see cache hits
    // and misses.
    std::size_t fetches() const { return server.requests(kJwksPath); }

    Json claims() const {
        return Json{{"sub", "user_2NNEqL2nrIRdJ194ndJqAHwEfxC"},
                    {"email", "ada@example.test"},
                    {"first_name", "Ada"},
                    {"last_name", "Lovelace"},
                    {"image_url", "https://img.example.test/ada.png"},
                    {"iss", issuer},
                    {"iat", kNow - 10},
                    {"nbf", kNow - 10},
                    {"exp", kNow + 60}};
    }
    // Signs with `key` unless another signer is given, so a different `signer` with the same kid
    // yields a bad signature.
    std::string token(const Json& c, std::string_view kid = "k1", const RsaTestKey* signer = nullptr) const {
        Json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
        return (signer ? *signer : key).sign(header.dump(), c.dump());
    }
    Result<UserInfo> verify(std::string_view t) { return verify_session_token(t, environment); }
};

TEST_F(KeySetServer, AVerifiedTokenGivesItsUser) {
    auto user = verify(token(claims()));
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->to_json().dump(),
              R"({"id":"user_2NNEqL2nrIRdJ194ndJqAHwEfxC","email":"ada@example.test","first_name":"Ada",)"
              R"("last_name":"Lovelace","image_url":"https://img.example.test/ada.png"})");
    // The first verification fetches the key set once.
    EXPECT_EQ(fetches(), 1u);

    Json bare{{"sub", "u"}, {"exp", kNow + 60}};  // no email, names, image, issuer or nbf
    user = verify(token(bare));
    ASSERT_TRUE(user) << user.error();
    // Missing optional claims come back as null, except email, which comes back empty.
    EXPECT_EQ(user->to_json().dump(), R"({"id":"u","email":"","first_name":null,"last_name":null,"image_url":null})");
}

// Fetched at 0, then 600 s, then 600 + 3000 = 3600 s. Exactly an hour still hits the cache; one
// more second makes it stale.
TEST_F(KeySetServer, TheKeySetIsCachedForAnHour) {
    ASSERT_TRUE(verify(token(claims())));
    monotonic += std::chrono::minutes(10);
    ASSERT_TRUE(verify(token(claims())));
    EXPECT_EQ(fetches(), 1u);
    monotonic += std::chrono::seconds(3600 - 600);  // exactly an hour after the fetch: still fresh
    ASSERT_TRUE(verify(token(claims())));
    EXPECT_EQ(fetches(), 1u);
    monotonic += std::chrono::seconds(1);
    ASSERT_TRUE(verify(token(claims())));
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(KeySetServer, AnUnknownKidFetchesOnceAndCachesWhatCame) {
    ASSERT_TRUE(verify(token(claims())));
    // The service rotated its keys: a fresh cache without the kid fetches at once.
    serve_keys({key.jwk("k1"), other_key.jwk("k2")});
    auto user = verify(token(claims(), "k2", &other_key));
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(fetches(), 2u);

    serve_keys({other_key.jwk("k2")});
    // k3 is in neither set: the one fetch fails to find it and the error names the unknown kid.
    auto unknown = verify(token(claims(), "k3"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Token signed with unknown key (kid not in JWKS)");
    EXPECT_EQ(fetches(), 3u);
    // The set without k1 was cached all the same: k1 now misses and fetches again.
    auto k1 = verify(token(claims()));
    ASSERT_FALSE(k1);
    EXPECT_EQ(k1.error(), "Token signed with unknown key (kid not in JWKS)");
    // k1 misses against the newly cached set, which fetches again and still fails.
    EXPECT_EQ(fetches(), 4u);
}

TEST_F(KeySetServer, AFailedFetchLeavesTheCacheAsItWas) {
    ASSERT_TRUE(verify(token(claims())));
    server.answer(std::string(kJwksPath), 500, "{\"error\":\"down\"}");
    // Two hours is past the one-hour freshness, so the next verification must fetch.
    monotonic += std::chrono::hours(2);  // stale: the next verification must fetch
    auto failed = verify(token(claims()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "JWKS fetch failed with status 500 Internal Server Error");
    // The old keys are still there, though stale; a cache hit needs a fresh fetch to succeed.
    serve_keys({key.jwk("k1")});
    // Succeeds only after a new fetch, since the stale keys do not count as a hit.
    EXPECT_TRUE(verify(token(claims())));
}

TEST_F(KeySetServer, TokenFailures) {
    // Copies the default claims, removes those in `drop`, then sets those in `changes`.
    auto with = [&](std::initializer_list<std::pair<const char*, Json>> changes, std::initializer_list<const char*> drop = {}) {
        Json c = claims();
        for (const char* name : drop) c.erase(name);
        for (const auto& [name, value] : changes) c[name] = value;
        return c;
    };
    const std::string failed = "Token verification failed: ";
    // A signed-for prefix, so a bad third segment can be appended to it.
    const std::string signing_input = RsaTestKey::base64url(R"({"alg":"RS256","kid":"k1"})") + ".e30";
    struct Case {
        const char* what;
        std::string token;
        // Empty means the token must verify.
        std::string error;  // empty: passes
        // Header errors fail before any fetch, with 0. Every other case fetches once, because each
        // starts from an empty cache.
        std::size_t fetches;
    };
    const Case cases[] = {
        {"two segments", "eyJhbGciOiJSUzI1NiJ9.e30", "Invalid token header: InvalidToken", 0},
        {"HS256", key.sign(R"({"alg":"HS256","kid":"k1"})", claims().dump()),
         "Unexpected token algorithm HS256, expected RS256", 0},
        {"no kid", key.sign(R"({"alg":"RS256"})", claims().dump()), "Token header missing kid", 0},
        {"other signer", token(claims(), "k1", &other_key), failed + "InvalidSignature", 1},
        {"signature not Base64url", signing_input + ".abc*", failed + "Base64 error: invalid character '*' at offset 3", 1},
        {"claims not Base64url", "eyJhbGciOiJSUzI1NiIsImtpZCI6ImsxIn0.e3=." +
                                     key.signature("eyJhbGciOiJSUzI1NiIsImtpZCI6ImsxIn0.e3="),
         failed + "Base64 error: invalid character '=' at offset 2", 1},
        {"expired 3 s ago", token(with({{"exp", kNow - 3}})), "", 1},
        {"expired 6 s ago", token(with({{"exp", kNow - 6}})), failed + "ExpiredSignature", 1},
        {"not before in 5 s", token(with({{"nbf", kNow + 5}})), "", 1},
        {"not before in 10 s", token(with({{"nbf", kNow + 10}})), failed + "ImmatureSignature", 1},
        {"nbf of another type", token(with({{"nbf", "soon"}})), "", 1},
        {"no exp", token(with({}, {"exp"})), failed + "Missing required claim: exp", 1},
        {"exp as text", token(with({{"exp", "1900000000"}})), failed + "Missing required claim: exp", 1},
        {"negative exp", token(with({{"exp", -1}})), failed + "Missing required claim: exp", 1},
        {"fractional exp", token(with({{"exp", 1900000000.5}})), failed + "Missing required claim: exp", 1},
        {"other issuer", token(with({{"iss", "https://evil.example.test"}})), failed + "InvalidIssuer", 1},
        {"issuer list with ours", token(with({{"iss", Json::array({"https://x.test", issuer})}})), "", 1},
        {"issuer list without", token(with({{"iss", Json::array({"https://x.test"})}})), failed + "InvalidIssuer", 1},
        {"no issuer", token(with({}, {"iss"})), "", 1},
        {"audience", token(with({{"aud", "corvane"}})), failed + "InvalidAudience", 1},
        {"audience list", token(with({{"aud", Json::array({"a", "b"})}})), failed + "InvalidAudience", 1},
        {"audience of another type", token(with({{"aud", 7}})), "", 1},
        {"no sub", token(with({}, {"sub"})), failed + "JSON error: missing field \"sub\"", 1},
        {"sub twice", key.sign(R"({"alg":"RS256","kid":"k1"})", R"({"sub":"a","sub":"b","exp":1900000000})"),
         failed + "JSON error: duplicate field \"sub\"", 1},
        {"email of another type", token(with({{"email", 5}})), failed + "JSON error: invalid type for \"email\": expected a string", 1},
        {"no sub and expired", token(with({{"exp", kNow - 100}}, {"sub"})), failed + "JSON error: missing field \"sub\"", 1},
        // a number no double holds, in the header and in the claims
        {"header number out of range", RsaTestKey::base64url(R"({"alg":"RS256","kid":"k1","x":1e999})") + ".e30.AA",
         "Invalid token header: JSON error: number overflow parsing '1e999'", 0},
        {"claims number out of range", key.sign(R"({"alg":"RS256","kid":"k1"})", R"({"sub":"a","exp":1e999})"),
         failed + "JSON error: number overflow parsing '1e999'", 1},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty cache, so the fetch count shows whether verification got
        // as far as a key lookup.
        cache.replace({});  // an empty set, fresh: every lookup misses and fetches
        monotonic += std::chrono::hours(2);
        const std::size_t before = fetches();
        auto user = verify(c.token);
        if (c.error.empty()) EXPECT_TRUE(user) << c.what << ": " << user.error();
        else {
            ASSERT_FALSE(user) << c.what;
            EXPECT_EQ(user.error(), c.error) << c.what;
        }
        EXPECT_EQ(fetches() - before, c.fetches) << c.what;
    }
}

TEST_F(KeySetServer, KeySetFailures) {
    auto ec_key = key.jwk("k1");
    ec_key["kty"] = "EC";
    auto no_n = key.jwk("k1");
    no_n.erase("n");
    auto bad_n = key.jwk("k1");
    bad_n["n"] = "not+base64url";
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"404", 404, "{}", "JWKS fetch failed with status 404 Not Found"},
        {"odd status", 520, R"({"keys":[]})", "JWKS fetch failed with status 520 <unknown status code>"},
        {"2xx other than 200", 299, Json{{"keys", {key.jwk("k1")}}}.dump(), ""},
        {"not JSON", 200, "<html>", "Failed to parse JWKS: the body is not valid JSON"},
        {"no keys", 200, R"({"jwks":[]})", "Failed to parse JWKS: missing field \"keys\""},
        {"key without kty", 200, R"({"keys":[{"kid":"k1"}]})", "Failed to parse JWKS: keys[0] needs a string \"kty\""},
        {"EC key", 200, Json{{"keys", {ec_key}}}.dump(), "Unsupported key type EC for kid k1"},
        {"lower-case kty", 200, R"({"keys":[{"kid":"k1","kty":"rsa","n":"AQAB","e":"AQAB"}]})",
         "Unsupported key type rsa for kid k1"},
        {"no modulus", 200, Json{{"keys", {no_n}}}.dump(), "JWKS key is missing RSA components"},
        {"modulus not Base64url", 200, Json{{"keys", {bad_n}}}.dump(),
         "Invalid JWKS key material: Base64 error: invalid character '+' at offset 3"},
    };
    for (const Case& c : cases) {
        // Each case's answer replaces the last, and two hours make the cached set stale, so every
        // case fetches.
        server.answer(std::string(kJwksPath), c.status, c.body);
        monotonic += std::chrono::hours(2);
        auto user = verify(token(claims()));
        if (c.error.empty()) {
            EXPECT_TRUE(user) << c.what << ": " << user.error();
            continue;
        }
        ASSERT_FALSE(user) << c.what;
        EXPECT_EQ(user.error(), c.error) << c.what;
    }
}

TEST_F(KeySetServer, TheKeySetAnswerMayHoldAtMost256KiB) {
    // A valid key set padded with white space to the limit passes; one byte more is refused, announced
    // (Content-Length) or not (chunked).
    const std::string set = Json{{"keys", {key.jwk("k1")}}}.dump();
    // The limit is 256 × 1024 = 262144 bytes.
    ASSERT_EQ(kJwksBodyLimit, std::size_t{256} << 10);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        for (const std::size_t size : {kJwksBodyLimit, kJwksBodyLimit + 1}) {
            // Pads the set with spaces to exactly `size` bytes, which stays valid JSON.
            std::string body = set + std::string(size - set.size(), ' ');
            // The body is captured by value, so the handler keeps it after this iteration.
            server.answer_with(std::string(kJwksPath), [body, chunked](const testing::RequestRecord&) {
                testing::TestResponse response;
                response.body = body;
                response.chunked = chunked;
                return response;
            });
            monotonic += std::chrono::hours(2);
            auto user = verify(token(claims()));
            if (size == kJwksBodyLimit) {
                EXPECT_TRUE(user) << user.error();
            } else {
                ASSERT_FALSE(user);
                EXPECT_EQ(user.error(), "Failed to parse JWKS: the answer is larger than the 256 KiB allowed");
            }
        }
    }
}

TEST_F(KeySetServer, TransportFailures) {
    // Not trusting the server's authority (the built-in roots only).
    http::TrustSettings roots_only;
    // Shares the cache and clock but lacks the test authority, so the server's certificate is not
    // trusted.
    VerificationEnvironment untrusting{cache, [this] { return now; }, roots_only};
    auto user = verify_session_token(token(claims()), untrusting);
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().starts_with("Failed to fetch JWKS: ")) << user.error();
    // The connection fails during the handshake, so the server counts no request.
    EXPECT_EQ(fetches(), 0u);  // refused during the handshake, before any request

    // Nobody listening.
    testing::set_environment("CLERK_PUBLISHABLE_KEY", encode_key("127.0.0.1:1$").c_str());
    user = verify(token(claims()));
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().starts_with("Failed to fetch JWKS: ")) << user.error();
}

TEST_F(KeySetServer, PublishableKeyErrorsComeFirstWhateverTheToken) {
    // The key is checked before the token is parsed or any key set is fetched, so even "not a
    // token" gets the key error.
    testing::set_environment("CLERK_PUBLISHABLE_KEY", "sk_test_YSRiJA");
    auto user = verify("not a token");
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), "Invalid Clerk publishable key: expected pk_live_ or pk_test_ prefix");
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(KeySetServer, APoisonedCacheFetchesEveryTime) {
    // A poisoned cache never serves a hit, so each verification fetches.
    cache.poison_for_test();
    ASSERT_TRUE(verify(token(claims())));
    ASSERT_TRUE(verify(token(claims())));
    EXPECT_EQ(fetches(), 2u);
}

// login and the state it keeps, through the command functions.
struct Login : KeySetServer {
    testing::CalculatorBench bench;
    void SetUp() override {
        KeySetServer::SetUp();
        // The bench verifies with the fixture's trust and fixed time, so it reaches the same
        // key-set server.
        bench.trust = trust;
        bench.now = kNow;
    }
};

TEST_F(Login, SignsInKeepsTheTokenAndSurvivesAFailedLogin) {
    auth::AccountServices context = bench.account();
    const std::string first = token(claims());
    auto status = auth::login(context, first);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(),
              R"({"authenticated":true,"user":{"id":"user_2NNEqL2nrIRdJ194ndJqAHwEfxC","email":"ada@example.test",)"
              R"("first_name":"Ada","last_name":"Lovelace","image_url":"https://img.example.test/ada.png"}})");
    // The stored token is the one just verified.
    EXPECT_EQ(auth::get_auth_token(context)->get<std::string>(), first);
    EXPECT_EQ(current_token(bench.auth), first);

    // A bad signature fails login but leaves the signed-in user and token as they were.
    auto rejected = auth::login(context, token(claims(), "k1", &other_key));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "Token verification failed: InvalidSignature");
    EXPECT_EQ(auth::get_auth_status(context)->dump(), status->dump());  // still the first user
    EXPECT_EQ(current_token(bench.auth), first);

    Json someone_else = claims();
    someone_else["sub"] = "user_other";
    // A valid login as someone else replaces both the user and the stored token.
    auto replaced = auth::login(context, token(someone_else));
    ASSERT_TRUE(replaced);
    EXPECT_EQ((*replaced)["user"]["id"], "user_other");
    EXPECT_NE(current_token(bench.auth), first);
}

}  // namespace
}  // namespace corvane::auth
