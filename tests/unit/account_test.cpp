// The account pieces that need no server: the API endpoint, status texts, the publishable key, the
// RS256 primitive against Wycheproof's vectors, the signed-in state and its locks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "auth/account_commands.h"
#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "auth/jwt.h"
#include "auth/publishable_key.h"
#include "common/base64.h"
#include "corvane/app_config.h"
#include "net/api_endpoint.h"
#include "net/http_client.h"
#include "unit/test_support.h"

namespace corvane {
namespace {

// Sets an environment variable for one scope, restoring what was there.
using testing::ScopedEnv;

// CORVANE_API_URL is read on every call to api_base_url, since each loop pass sets it to another
// value. Blank values, whitespace-only values and values that are only slashes all fall back to
// the default. A value that gets through is trimmed of surrounding whitespace (non-ASCII bytes
// included) and of trailing slashes. Its scheme is not checked here.
TEST(ApiEndpoint, FromTheEnvironmentOrTheDefault) {
    // Every setting that is refused or blank resolves to this: the configured host with the https
    // scheme and the /api/v1 prefix.
    const std::string fallback = "https://" + std::string(config::kApiHost) + "/api/v1";
    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {" \t\n", fallback},
        {"  ///  ", fallback},
        {"\xC2\xA0https://api.example.test/api/v1//\xE3\x80\x80", "https://api.example.test/api/v1"},
        {"  https://staging.example.test/api/v1/ ", "https://staging.example.test/api/v1"},
        {"http://plain.example.test/api/v1", "http://plain.example.test/api/v1"},  // refused later, not here
        {"api.example.test", "api.example.test"},
        {"https://x.test/\xFF", fallback},  // not valid UTF-8
    };
    // Each case gets its own ScopedEnv, so the variable is back as it was before the next case. A
    // null value leaves the variable unset, which the failure message prints as "(unset)".
    for (const Case& c : cases) {
        ScopedEnv env("CORVANE_API_URL", c.value);
        EXPECT_EQ(api_base_url(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// status_text always puts the number first, then a space, then the phrase from its table. Codes
// not in the table get a placeholder phrase, even inside a known class: 599 among server errors,
// 299 among successes.
TEST(HttpStatus, ReasonPhrases) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(200), "200 OK");
    EXPECT_EQ(http::status_text(413), "413 Content Too Large");  // RFC 9110 wording, like the rest of the table
    EXPECT_EQ(http::status_text(422), "422 Unprocessable Content");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
    EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

// The text after the case-sensitive pk_live_ or pk_test_ prefix is decoded as standard-alphabet
// Base64, with padding dropped and '-' refused. The result must be valid UTF-8 and must end in
// '$'; only that final '$' is removed, and what remains must not be empty. Base64 offsets count
// from the end of the prefix: in "YS-iJA" the '-' is at index 2. A 5-character body has a length
// no Base64 text can have. A last character whose unused low bits are not zero is refused, so each
// domain has one spelling.
TEST(PublishableKey, DecodesTheFrontendDomain) {
    const std::string prefix_error = "Invalid Clerk publishable key: expected pk_live_ or pk_test_ prefix";
    struct Case {
        std::string key;
        std::string expected;  // the domain, or the error
        bool ok;
    };
    const Case cases[] = {
        {"pk_live_Y2xlcmsuY29ydmFuZS1kZXNrdG9wLmlvJA", "clerk.corvane-desktop.io", true},
        {"pk_live_Y2xlcmsuY29ydmFuZS1kZXNrdG9wLmlvJA==", "clerk.corvane-desktop.io", true},  // padding is dropped
        {"pk_test_Y2xlcmsuY29ydmFuZS1kZXNrdG9wLmlvJA=", "clerk.corvane-desktop.io", true},
        {"pk_test_YSRiJA", "a$b", true},  // "a$b$": only the final $ goes
        {"pk_live", prefix_error, false},
        {"sk_live_YSRiJA", prefix_error, false},
        {"PK_LIVE_YSRiJA", prefix_error, false},
        {"pk_live_", "Invalid Clerk publishable key: missing $ terminator", false},
        {"pk_live_JA", "Invalid Clerk publishable key: empty frontend API domain", false},
        {"pk_live_YWJj", "Invalid Clerk publishable key: missing $ terminator", false},  // "abc"
        {"pk_live_/w", "Invalid Clerk publishable key: not valid UTF-8", false},
        {"pk_live_YS-iJA", "Invalid Clerk publishable key encoding: invalid character '-' at offset 2", false},
        {"pk_live_YSRiJ", "Invalid Clerk publishable key encoding: invalid input length", false},
        {"pk_live_YSRiJB", "Invalid Clerk publishable key encoding: invalid last character 'B' at offset 5", false},
    };
    for (const Case& c : cases) {
        auto domain = auth::decode_frontend_api_domain(c.key);
        // Asserting on success or failure first means the next line reads the value or the error
        // of the branch that was actually taken.
        ASSERT_EQ(domain.has_value(), c.ok) << c.key;
        EXPECT_EQ(c.ok ? *domain : domain.error(), c.expected) << c.key;
    }
}

// resolve_publishable_key uses the compiled-in key when the variable is unset or empty. Any other
// value wins exactly as written: nothing is trimmed and nothing is validated.
TEST(PublishableKey, TheEnvironmentOverridesWhenItHoldsSomething) {
    {
        ScopedEnv env("CLERK_PUBLISHABLE_KEY", nullptr);
        EXPECT_EQ(auth::resolve_publishable_key(), config::kClerkPublishableKey);
    }
    {
        ScopedEnv env("CLERK_PUBLISHABLE_KEY", "");
        EXPECT_EQ(auth::resolve_publishable_key(), config::kClerkPublishableKey);
    }
    {
        ScopedEnv env("CLERK_PUBLISHABLE_KEY", " pk_test_YSRiJA ");
        EXPECT_EQ(auth::resolve_publishable_key(), " pk_test_YSRiJA ");  // taken as it is
    }
    // The compiled-in key has the documented form: 8-character live prefix and 34 characters.
    EXPECT_EQ(config::kClerkPublishableKey.size(), 42u);
    // The compiled-in key must itself decode, so a build with a broken key fails here and not at
    // sign-in.
    EXPECT_TRUE(config::kClerkPublishableKey.starts_with("pk_live_"));
    EXPECT_TRUE(auth::decode_frontend_api_domain(config::kClerkPublishableKey));
}

// Turns a hex string from the vector file into raw bytes through the shared testing::bytes helper.
std::vector<std::uint8_t> from_hex(const std::string& hex) { return testing::bytes(hex); }

// Each test group carries one public key as JWK modulus and exponent strings, which
// from_components must accept. Only cases labelled valid or invalid are asserted. The final counts
// of 9 and 249 prove that the whole file was read and that no case was skipped without notice.
TEST(Rs256, WycheproofVectors) {
    // The folder comes from a compile-time macro; string literal concatenation joins it to the
    // file name.
    std::ifstream file(CORVANE_WYCHEPROOF_DIR "/rsa_signature_2048_sha256_test.json");
    ASSERT_TRUE(file) << "Wycheproof vectors not found";
    Json vectors = Json::parse(file);
    int valid = 0, invalid = 0;
    for (const Json& group : vectors.at("testGroups")) {
        const Json& jwk = group.at("keyJwk");
        auto key = auth::RsaPublicKey::from_components(jwk.at("n").get<std::string>(), jwk.at("e").get<std::string>());
        ASSERT_TRUE(key) << key.error();
        for (const Json& test : group.at("tests")) {
            const std::string result = test.at("result").get<std::string>();
            if (result == "acceptable") continue;
            auto message = from_hex(test.at("msg").get<std::string>());
            auto signature = from_hex(test.at("sig").get<std::string>());
            // verify_rs256 takes the message as raw bytes seen through a string_view, so
            // hex-decoded messages that contain NULs pass through whole.
            bool accepted = key->verify_rs256(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()),
                                              signature);
            EXPECT_EQ(accepted, result == "valid") << "tcId " << test.at("tcId") << ": " << test.at("comment");
            (result == "valid" ? valid : invalid)++;
        }
    }
    EXPECT_EQ(valid, 9);
    EXPECT_EQ(invalid, 249);
}

// decode_token_header requires exactly three dot-separated parts: two or four give InvalidToken.
// The first part is unpadded URL-safe Base64, so the '=' in the hand-written token is refused at
// offset 20, its position in the whole token. The header must be a JSON object with a
// case-sensitive known "alg", no duplicate members, and a "kid" that is either a string or null.
// The payload and signature parts are fixed filler and only the header varies.
TEST(TokenHeader, DecodingFailures) {
    // Encodes a header the way a real token carries it: URL-safe alphabet, no padding.
    auto b64 = [](std::string_view json) {
        return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                             Base64Alphabet::Url, Base64Padding::Forbidden);
    };
    struct Case {
        std::string token;
        std::string expected;  // alg/kid, or the error
    };
    const Case cases[] = {
        {b64(R"({"alg":"RS256","kid":"k1","typ":"JWT"})") + ".e30.c2ln", "RS256/k1"},
        {b64(R"({"alg":"HS256"})") + ".e30.c2ln", "HS256/-"},
        {b64(R"({"alg":"RS256","kid":null})") + ".e30.c2ln", "RS256/-"},
        {b64(R"({"alg":"RS256"})") + ".e30", "InvalidToken"},
        {b64(R"({"alg":"RS256"})") + ".e30.c2ln.x", "InvalidToken"},
        {"eyJhbGciOiJSUzI1NiJ9=.e30.c2ln", "Base64 error: invalid character '=' at offset 20"},
        {b64(R"({"alg":"none"})") + ".e30.c2ln", "JSON error: unknown algorithm \"none\""},
        {b64(R"({"alg":"rs256"})") + ".e30.c2ln", "JSON error: unknown algorithm \"rs256\""},
        {b64(R"({"kid":"k"})") + ".e30.c2ln", "JSON error: missing field \"alg\""},
        {b64(R"({"alg":"RS256","kid":5})") + ".e30.c2ln", "JSON error: invalid type for \"kid\": expected a string"},
        {b64(R"({"alg":"HS256","alg":"RS256"})") + ".e30.c2ln", "JSON error: duplicate field \"alg\""},
        {b64(R"(["RS256"])") + ".e30.c2ln", "JSON error: expected a JSON object"},
    };
    for (const Case& c : cases) {
        auto header = auth::decode_token_header(c.token);
        // Absent and null "kid" both print as "-", so those two cases compare the same.
        std::string got = header ? header->alg + "/" + header->kid.value_or("-") : header.error();
        EXPECT_EQ(got, c.expected) << c.token;
    }
    // Only the prefix of the error is checked, so the JSON parser's own wording is not pinned.
    auto garbage = auth::decode_token_header(b64("{nope") + ".e30.c2ln");
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("JSON error: ")) << garbage.error();
}

// bench is declared before context, so it is fully built when bench.account() runs in context's
// initialiser.
struct SignedIn : ::testing::Test {
    testing::CalculatorBench bench;
    auth::AccountServices context = bench.account();

    // Writes token and user straight into their guarded slots without any sign-in flow. with()
    // succeeding shows that each slot was not poisoned.
    void sign_in_directly(std::string token, auth::UserInfo user) {
        ASSERT_TRUE(bench.auth.token.with([&](auto& slot) { slot = std::move(token); }));
        ASSERT_TRUE(bench.auth.user.with([&](auto& slot) { slot = std::move(user); }));
    }
    template <class T>
    void poison(Guarded<T>& lock) {
        // Throws while the lock is held inside with() and swallows the exception. Afterwards the
        // Guarded reports itself poisoned, as the next test relies on.
        try {
            (void)lock.with([](T&) { throw std::runtime_error("a task crashed holding the lock"); });
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(SignedIn, ReadersBeforeAndAfterSigningIn) {
    EXPECT_EQ(auth::get_auth_status(context)->dump(), R"({"authenticated":false,"user":null})");
    EXPECT_EQ(auth::get_auth_token(context)->dump(), "null");
    EXPECT_EQ(auth::get_user_info(context)->dump(), "null");
    EXPECT_FALSE(auth::current_token(bench.auth));

    // The JSON shows UserInfo's order: id, email, first name, last name, image URL. An empty email
    // stays "", while nullopt fields become null.
    sign_in_directly("tok.en.x", auth::UserInfo{"user_1", "", std::nullopt, "Lovelace", std::nullopt});
    EXPECT_EQ(auth::get_auth_status(context)->dump(),
              R"({"authenticated":true,"user":{"id":"user_1","email":"","first_name":null,"last_name":"Lovelace","image_url":null}})");
    EXPECT_EQ(auth::get_auth_token(context)->dump(), R"("tok.en.x")");
    EXPECT_EQ(auth::current_token(bench.auth), "tok.en.x");

    // logout clears both the token and the user, and answers null.
    EXPECT_EQ(auth::logout(context)->dump(), "null");
    EXPECT_EQ(auth::logout(context)->dump(), "null");  // twice is fine
    EXPECT_EQ(auth::get_auth_status(context)->dump(), R"({"authenticated":false,"user":null})");
    EXPECT_FALSE(auth::current_token(bench.auth));
}

TEST_F(SignedIn, APoisonedLockIsReportedAndCurrentTokenFallsBack) {
    sign_in_directly("t", auth::UserInfo{"u", "a@b.c", std::nullopt, std::nullopt, std::nullopt});
    // Only the user slot is poisoned here; the token slot still works.
    poison(bench.auth.user);
    const std::string poisoned(auth::kPoisonedLock);
    EXPECT_EQ(auth::get_user_info(context).error(), poisoned);
    EXPECT_EQ(auth::get_auth_status(context).error(), poisoned);
    EXPECT_EQ(auth::get_auth_token(context)->dump(), R"("t")");  // the token slot is fine
    // logout reports the poisoned user slot as its error, even though it has already cleared the
    // token.
    EXPECT_EQ(auth::logout(context).error(), poisoned);
    EXPECT_FALSE(auth::current_token(bench.auth));  // the token was cleared before the user slot refused

    // Once the token slot is poisoned too, get_auth_token and logout report the poison, but
    // current_token returns an empty result instead of an error.
    poison(bench.auth.token);
    EXPECT_EQ(auth::get_auth_token(context).error(), poisoned);
    EXPECT_EQ(auth::logout(context).error(), poisoned);
    EXPECT_FALSE(auth::current_token(bench.auth));
}

}  // namespace
}  // namespace corvane
