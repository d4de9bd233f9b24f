#include "auth/session_token.h"

#include <chrono>

#include "auth/jwt.h"
#include "auth/publishable_key.h"

namespace corvane::auth {
namespace {

// The key set of the instance, fetched now; the cache takes it before anyone searches it.
Result<std::vector<Jwk>> fetch_key_set(const std::string& domain, VerificationEnvironment& environment) {
    auto client = http::Client::build(kJwksFetchTimeLimit, environment.trust);
    if (!client) return fail("Failed to build JWKS HTTP client: " + client.error());
    auto response = client->get("https://" + domain + "/.well-known/jwks.json", {}, kJwksBodyLimit);
    if (!response) return fail("Failed to fetch JWKS: " + response.error());
    // A status outside 2xx is reported before any body error, so an error response is never parsed
    // as a key set.
    if (response->status < 200 || response->status > 299)
        return fail("JWKS fetch failed with status " + http::status_text(response->status));
    if (response->body_error) return fail("Failed to parse JWKS: " + *response->body_error);
    auto keys = parse_jwk_set(response->body);
    if (!keys) return fail("Failed to parse JWKS: " + keys.error());
    prepare_keys(*keys);
    environment.cache.replace(*keys);
    return keys;
}

}  // namespace

std::int64_t system_unix_now() {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

VerificationEnvironment VerificationEnvironment::system() {
    // Default trust settings are kept static because the environment stores only a reference to
    // them, which must outlive every returned value.
    static const http::TrustSettings built_in_roots_only;
    return VerificationEnvironment{JwksCache::process(), system_unix_now, built_in_roots_only};
}

Result<UserInfo> verify_session_token(std::string_view token, VerificationEnvironment& environment) {
    auto domain = decode_frontend_api_domain(environment.publishable_key.empty() ? resolve_publishable_key()
                                                                                : environment.publishable_key);
    // The domain error is passed on without a prefix, since it already names the publishable key.
    if (!domain) return std::unexpected(domain.error());

    auto header = decode_token_header(token);
    if (!header) return fail("Invalid token header: " + header.error());
    // Any other algorithm is refused before a key is looked up or fetched.
    if (header->alg != "RS256") return fail("Unexpected token algorithm " + header->alg + ", expected RS256");
    if (!header->kid) return fail(std::string("Token header missing kid"));
    const std::string& kid = *header->kid;

    std::optional<Jwk> key = environment.cache.find_fresh(kid);
    if (!key) {
        auto keys = fetch_key_set(*domain, environment);
        if (!keys) return std::unexpected(keys.error());
        const Jwk* found = find_key(*keys, kid);
        if (found == nullptr) return fail(std::string("Token signed with unknown key (kid not in JWKS)"));
        key = *found;
    }

    if (key->kty != "RSA") return fail("Unsupported key type " + key->kty + " for kid " + kid);
    if (!key->n || !key->e) return fail(std::string("JWKS key is missing RSA components"));
    // A key may already carry a built RSA key. Otherwise one is built here for this call only and
    // dropped when it returns.
    std::shared_ptr<const RsaPublicKey> rsa = key->rsa;
    if (!rsa) {
        auto built = RsaPublicKey::from_components(*key->n, *key->e);
        if (!built) return fail("Invalid JWKS key material: " + built.error());
        rsa = std::make_shared<const RsaPublicKey>(std::move(*built));
    }

    // The clock is read once, here, and the same 5 seconds of leeway apply to both exp and nbf.
    auto user = verify_token(token, *rsa, ClaimRules{"https://" + *domain, environment.unix_now(), 5});
    if (!user) return fail("Token verification failed: " + user.error());
    return user;
}

}  // namespace corvane::auth
