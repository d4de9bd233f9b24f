// Cost of verifying a session token when the key set is cached, against a bare OpenSSL RS256
// verification of the same token with a key built beforehand.
//
//   build/bench/corvane_auth_bench
//
// The ratio BM_VerifySessionToken / BM_BareRs256 is the price of everything around the RSA check:
// decoding the publishable key, the header, the cache lookup, building the key from n and e, the claims.
//
// A login with nothing cached (BM_LoginFetchingTheKeySet: the key set fetched over HTTPS from the API
// stand-in on loopback, then the check) against a bare TLS handshake and GET of the same key set by the
// HTTP library, trusting only the stand-in's authority, plus one RS256 check (BM_BareHandshakeAndRs256).
// BM_ReadBuiltInRoots is what every client paid when it parsed the built-in roots itself.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "auth/jwks.h"
#include "auth/publishable_key.h"
#include "support/api_standin.h"
#include "net/http_client.h"
#include "auth/jwt.h"
#include "auth/session_token.h"
#include "common/base64.h"
#include "common/json.h"
#include "support/tls_test_support.h"
#include "unit/test_platform.h"

namespace {

using namespace corvane;

constexpr std::int64_t kNow = 1'800'000'000;

struct Fixture {
    const testing::RsaTestKey& key = testing::RsaTestKey::shared(0);
    std::string token;
    auth::JwksCache cache;
    http::TrustSettings trust;
    auth::VerificationEnvironment environment{cache, [] { return kNow; }, trust};

    Fixture() {
        const std::string domain = "clerk.bench.example.test$";
        testing::set_environment(
            "CLERK_PUBLISHABLE_KEY",
            ("pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                        Base64Alphabet::Standard, Base64Padding::Forbidden))
                .c_str());
        Json claims{{"sub", "user_2NNEqL2nrIRdJ194ndJqAHwEfxC"}, {"email", "ada@example.test"},
                    {"iss", "https://clerk.bench.example.test"}, {"exp", kNow + 60}, {"nbf", kNow - 10},
                    {"sid", "sess_2NNEqPEfhSYeTmXaQdcJUZ4ZcYx"}};
        token = key.sign(R"({"alg":"RS256","kid":"ins_1","typ":"JWT"})", claims.dump());
        std::vector<auth::Jwk> keys{auth::Jwk{"ins_1", "RSA", key.n(), key.e(), nullptr}};
        auth::prepare_keys(keys);  // as a fetch does
        cache.replace(keys);
    }
};

void BM_VerifySessionToken(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto user = auth::verify_session_token(f.token, f.environment);
        if (!user) {
            state.SkipWithError(user.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(user->id.data());
    }
    // The ratio, measured here side by side so that it comes out as one number.
    auto key = auth::RsaPublicKey::from_components(f.key.n(), f.key.e());
    std::string_view token = f.token;
    std::string_view signed_part = token.substr(0, token.rfind('.'));
    auto signature = base64_decode(token.substr(token.rfind('.') + 1), Base64Alphabet::Url, Base64Padding::Forbidden);
    auto time = [](auto&& work) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double full = time([&] { benchmark::DoNotOptimize(auth::verify_session_token(f.token, f.environment)); });
    double bare = time([&] { benchmark::DoNotOptimize(key->verify_rs256(signed_part, *signature)); });
    state.counters["ratio_to_bare_rs256"] = full / bare;
}
BENCHMARK(BM_VerifySessionToken);

void BM_BareRs256(benchmark::State& state) {
    Fixture f;
    auto key = auth::RsaPublicKey::from_components(f.key.n(), f.key.e());
    std::string_view token = f.token;
    std::string_view signed_part = token.substr(0, token.rfind('.'));
    auto signature = base64_decode(token.substr(token.rfind('.') + 1), Base64Alphabet::Url, Base64Padding::Forbidden);
    for (auto _ : state) {
        bool valid = key->verify_rs256(signed_part, *signature);
        if (!valid) {
            state.SkipWithError("signature rejected");
            return;
        }
    }
}
BENCHMARK(BM_BareRs256);

struct LoopbackLogin {
    testing::ApiStandIn standin;
    std::string token = standin.mint_token("user_1", std::chrono::hours(1));
    http::TrustSettings trust{standin.ca_pem()};
    std::string jwks_url;
    LoopbackLogin() {
        testing::set_environment("CLERK_PUBLISHABLE_KEY", standin.publishable_key().c_str());
        jwks_url = "https://" + *auth::decode_frontend_api_domain(standin.publishable_key()) + "/.well-known/jwks.json";
    }
};

void BM_LoginFetchingTheKeySet(benchmark::State& state) {
    LoopbackLogin f;
    for (auto _ : state) {
        auth::JwksCache cache;  // nothing cached: the key set is fetched
        auth::VerificationEnvironment environment{cache, auth::system_unix_now, f.trust};
        auto user = auth::verify_session_token(f.token, environment);
        if (!user) {
            state.SkipWithError(user.error().c_str());
            return;
        }
    }
}
BENCHMARK(BM_LoginFetchingTheKeySet)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareHandshakeAndRs256(benchmark::State& state) {
    LoopbackLogin f;
    std::string_view token = f.token;
    std::string_view signed_part = token.substr(0, token.rfind('.'));
    auto signature = base64_decode(token.substr(token.rfind('.') + 1), Base64Alphabet::Url, Base64Padding::Forbidden);
    std::shared_ptr<const auth::RsaPublicKey> key;
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        std::string body;
        std::string authority = f.standin.ca_pem();
        curl_blob blob{authority.data(), authority.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_URL, f.jwks_url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(rc));
            return;
        }
        if (!key) {  // built once, outside what a bare check would do again
            state.PauseTiming();
            auto keys = auth::parse_jwk_set(body);
            if (keys) auth::prepare_keys(*keys);
            if (keys && !keys->empty()) key = keys->front().rsa;
            state.ResumeTiming();
            if (!key) {
                state.SkipWithError("no key in the key set");
                return;
            }
        }
        if (!key->verify_rs256(signed_part, *signature)) {
            state.SkipWithError("signature rejected");
            return;
        }
    }
}
BENCHMARK(BM_BareHandshakeAndRs256)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadBuiltInRoots(benchmark::State& state) {
    auto pem = http::builtin_root_certificates();
    for (auto _ : state) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        int count = 0;
        while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_free(certificate);
            ++count;
        }
        ERR_clear_error();
        BIO_free(bio);
        state.counters["certificates"] = count;
    }
}
BENCHMARK(BM_ReadBuiltInRoots)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
