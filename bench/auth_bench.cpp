// Cost of verifying a session token when the key set is cached, against a bare OpenSSL RS256
// verification of the same token with a key built beforehand.
//
//   build/bench/corvane_auth_bench
//
// The ratio BM_VerifySessionToken / BM_BareRs256 is the price of everything around the RSA check:
// decoding the publishable key, the header, the cache lookup, building the key from n and e, the claims.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "auth/jwks.h"
#include "auth/jwt.h"
#include "auth/session_token.h"
#include "common/base64.h"
#include "common/json.h"
#include "tls_test_support.h"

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
        setenv("CLERK_PUBLISHABLE_KEY",
               ("pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                           Base64Alphabet::Standard, Base64Padding::Forbidden))
                   .c_str(),
               1);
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

}  // namespace

BENCHMARK_MAIN();
