/*
 * Parses a JSON Web Key Set, builds each RSA key once, and keeps the last set in a cache with a
 * freshness window. A fetched body goes through parse_jwk_set and prepare_keys before
 * JwksCache::replace stores it with the time from the cache's clock. Lookups by kid go through
 * find_fresh, which copies the matching Jwk out so that no caller holds the lock; the copy shares
 * the built RSA key through its shared pointer. The clock is injected so that tests can move time.
 */
#include "auth/jwks.h"

#include <stdexcept>

#include "auth/jwt.h"
#include "common/json.h"

namespace corvane::auth {
namespace {

// Absent and null both give an empty optional; any other non-string type is an error, and the
// index is used only in its message.
Result<std::optional<std::string>> optional_member(const Json& key, const char* name, std::size_t index) {
    auto it = key.find(name);
    if (it == key.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return fail("keys[" + std::to_string(index) + "]." + name + " must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<std::vector<Jwk>> parse_jwk_set(std::string_view body) {
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing.
    Json set = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (set.is_discarded()) return fail(std::string("the body is not valid JSON"));
    if (!set.is_object()) return fail(std::string("expected a JSON object"));
    auto keys = set.find("keys");
    if (keys == set.end()) return fail(std::string("missing field \"keys\""));
    if (!keys->is_array()) return fail(std::string("\"keys\" must be a list"));

    std::vector<Jwk> out;
    out.reserve(keys->size());
    // The first malformed key fails the whole set; no partial set is returned.
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const Json& key = (*keys)[i];
        if (!key.is_object()) return fail("keys[" + std::to_string(i) + "] must be an object");
        auto kty = key.find("kty");
        if (kty == key.end() || !kty->is_string())
            return fail("keys[" + std::to_string(i) + "] needs a string \"kty\"");
        Jwk jwk;
        jwk.kty = kty->get<std::string>();
        // kid, n and e follow the same rule: optional, but a string when present.
        for (auto [name, field] : {std::pair{"kid", &jwk.kid}, std::pair{"n", &jwk.n}, std::pair{"e", &jwk.e}}) {
            auto value = optional_member(key, name, i);
            if (!value) return std::unexpected(value.error());
            *field = std::move(*value);
        }
        out.push_back(std::move(jwk));
    }
    return out;
}

void prepare_keys(std::vector<Jwk>& keys) {
    for (Jwk& key : keys) {
        // A key that is not RSA or lacks n or e is kept with rsa left null; a key whose build
        // fails is kept the same way.
        if (key.kty != "RSA" || !key.n || !key.e) continue;
        if (auto built = RsaPublicKey::from_components(*key.n, *key.e))
            key.rsa = std::make_shared<const RsaPublicKey>(std::move(*built));
    }
}

const Jwk* find_key(const std::vector<Jwk>& keys, std::string_view kid) {
    // A linear scan in set order, so of two keys with the same kid the first wins; a key without a
    // kid never matches, not even an empty `kid`.
    for (const Jwk& key : keys)
        if (key.kid && *key.kid == kid) return &key;
    return nullptr;
}

JwksCache::JwksCache(Clock clock) : clock_(std::move(clock)) {}

JwksCache& JwksCache::process() {
    // A function-local static, built on first call with the steady-clock default.
    static JwksCache cache;
    return cache;
}

std::optional<Jwk> JwksCache::find_fresh(std::string_view kid) {
    // "now" is read before the lock is taken.
    const auto now = clock_();
    auto found = entry_.with([&](Entry& entry) -> std::optional<Jwk> {
        // Never fetched is a miss; since the test is `>`, fetched at t and asked at t+3600 s is
        // still fresh, while t+3601 s is stale.
        if (!entry.fetched_at || now - *entry.fetched_at > kFreshFor) return std::nullopt;
        const Jwk* key = find_key(entry.keys, kid);
        if (key == nullptr) return std::nullopt;
        return *key;
    });
    // An empty outer result (the lock failed) is a miss as well.
    return found ? *found : std::nullopt;
}

void JwksCache::replace(std::vector<Jwk> keys) {
    const auto now = clock_();
    (void)entry_.with([&](Entry& entry) {
        entry.keys = std::move(keys);
        entry.fetched_at = now;
    });
}

void JwksCache::poison_for_test() {
    // Throws while holding the lock so that Guarded sees its holder fail; the exception is
    // swallowed here.
    try {
        (void)entry_.with([](Entry&) { throw std::runtime_error("a holder crashed"); });
    } catch (const std::runtime_error&) {
    }
}

}  // namespace corvane::auth
