#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"

namespace corvane::auth {

class RsaPublicKey;

// One key of the authentication service's key set; members of other names are ignored.
struct Jwk {
    std::optional<std::string> kid;
    std::string kty;
    std::optional<std::string> n;
    std::optional<std::string> e;
    // The RSA key built from n and e once, when the set was fetched, so that a cached key costs no
    // rebuilding (an RSA key's first use is expensive). Null when kty, n or e do not make one.
    std::shared_ptr<const RsaPublicKey> rsa;
};

// Parses a key set ({"keys": [...]}); the error describes what is wrong with it.
Result<std::vector<Jwk>> parse_jwk_set(std::string_view body);

// Builds the RSA key of every key that has one to build.
void prepare_keys(std::vector<Jwk>& keys);

// The first key whose kid is present and equal, byte for byte, to `kid`.
const Jwk* find_key(const std::vector<Jwk>& keys, std::string_view kid);

// The key set of the last successful fetch, for up to an hour (3600 s still counts as fresh) on a
// monotonic clock. The lock is held only to look up (and copy the key) or to replace, never across a
// fetch. A poisoned lock turns every lookup into a miss and every replacement into nothing.
class JwksCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kFreshFor{3600};

    explicit JwksCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The one cache of the process.
    static JwksCache& process();

    std::optional<Jwk> find_fresh(std::string_view kid);
    void replace(std::vector<Jwk> keys);

    // For tests: poisons the lock as a holder that crashed would.
    void poison_for_test();

private:
    struct Entry {
        std::vector<Jwk> keys;
        std::optional<std::chrono::steady_clock::time_point> fetched_at;
    };
    Clock clock_;
    Guarded<Entry> entry_;
};

}  // namespace corvane::auth
