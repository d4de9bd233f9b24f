/*
 * Decodes and verifies compact JSON Web Tokens with OpenSSL. A token is split at its two dots,
 * each segment is base64url-decoded without padding, and header and claims are parsed as JSON
 * objects that must not repeat a top-level key. decode_token_header yields the algorithm name and
 * the kid used to pick a key; RsaPublicKey is built from a key's n and e and checks SHA-256 RSA
 * signatures. verify_token checks the signature first and only then reads the claims: sub and exp
 * are required, and nbf, iss and aud are checked when present. Every error is a short string.
 */
#include "auth/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include "common/base64.h"
#include "common/json.h"

namespace corvane::auth {
namespace {

// The algorithm names a header may give; any other alg is rejected by decode_token_header.
constexpr std::array<std::string_view, 12> kAlgorithms = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                                          "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

struct Segments {
    std::string_view header, claims, signature;
};

// Exactly two dots are required: "h.c.s" gives header "h", claims "c" and signature "s", while
// "h.c" and "h.c.s.x" are InvalidToken; empty segments, as in "..", pass here.
Result<Segments> split(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return fail(std::string("InvalidToken"));
    std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return fail(std::string("InvalidToken"));
    return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1)};
}

Result<std::vector<std::uint8_t>> base64url(std::string_view segment) {
    // URL-safe alphabet with padding forbidden, so a trailing "=" is a Base64 error.
    auto bytes = base64_decode(segment, Base64Alphabet::Url, Base64Padding::Forbidden);
    if (!bytes) return fail("Base64 error: " + bytes.error());
    return bytes;
}

std::string json_error(std::string_view detail) { return "JSON error: " + std::string(detail); }

// A JSON object from a segment's bytes; a key given twice at the top level is an error, since the
// two readings of such a token could disagree.
Result<Json> parse_object(const std::vector<std::uint8_t>& bytes) {
    // Only the first repeated key is recorded and named in the error.
    std::string duplicate;
    // Depth follows nesting so that only keys of the outermost object (depth 1) are collected:
    // {"a":{"a":1}} passes, {"a":1,"a":2} names "a".
    int depth = 0;
    std::set<std::string> top_keys;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start: ++depth; break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end: --depth; break;
            case Json::parse_event_t::key:
                if (depth == 1 && !top_keys.insert(parsed.get<std::string>()).second && duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            case Json::parse_event_t::value: break;
        }
        // Returning true keeps every parsed element; the callback only observes.
        return true;
    };
    Json value;
    try {
        value = Json::parse(bytes.begin(), bytes.end(), watch);
    } catch (const Json::exception& e) {  // a syntax error, or a number out of range (1e999)
        std::string what = e.what();
        // The library's what() starts with a bracketed exception id; the text after "] " is kept.
        auto bracket = what.find("] ");
        return fail(json_error(bracket == std::string::npos ? what : what.substr(bracket + 2)));
    }
    // A top-level array, string or number is rejected even if well formed.
    if (!value.is_object()) return fail(json_error("expected a JSON object"));
    if (!duplicate.empty()) return fail(json_error("duplicate field \"" + duplicate + "\""));
    return value;
}

// A text member that may be absent (or null); any other type is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(json_error(std::string("invalid type for \"") + name + "\": expected a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// A whole number of seconds, or nothing when the claim is absent or of another type.
std::optional<std::uint64_t> seconds_claim(const Json& claims, const char* name) {
    auto it = claims.find(name);
    if (it == claims.end()) return std::nullopt;
    // Unsigned and non-negative signed integers count; a negative number, a float such as 1.5 or a
    // string gives nothing, which for exp means missing.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// The signed seconds value clamped for comparisons with `now`.
std::int64_t as_signed(std::uint64_t v) {
    // Values above INT64_MAX clamp to it so that comparing with a signed `now` cannot wrap; 2^64-1
    // becomes INT64_MAX.
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                    : static_cast<std::int64_t>(v);
}

Result<UserInfo> user_from_claims(const Json& claims) {
    // sub is required and must be a string; it becomes the user's id.
    auto sub = claims.find("sub");
    if (sub == claims.end()) return fail(json_error("missing field \"sub\""));
    if (!sub->is_string()) return fail(json_error("invalid type for \"sub\": expected a string"));
    UserInfo user;
    user.id = sub->get<std::string>();
    auto email = optional_text(claims, "email");
    if (!email) return std::unexpected(email.error());
    // An absent or null email becomes an empty string, while the other three stay empty optionals.
    user.email = email->value_or("");
    for (auto [name, field] : {std::pair{"first_name", &user.first_name}, std::pair{"last_name", &user.last_name},
                               std::pair{"image_url", &user.image_url}}) {
        auto value = optional_text(claims, name);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    return user;
}

// Deleter that lets unique_ptr free an EVP_PKEY.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

Result<TokenHeader> decode_token_header(std::string_view token) {
    auto segments = split(token);
    if (!segments) return std::unexpected(segments.error());
    auto bytes = base64url(segments->header);
    if (!bytes) return std::unexpected(bytes.error());
    auto header = parse_object(*bytes);
    if (!header) return std::unexpected(header.error());

    // alg is required and must be a string before it is matched against the list.
    auto alg = header->find("alg");
    if (alg == header->end()) return fail(json_error("missing field \"alg\""));
    if (!alg->is_string()) return fail(json_error("invalid type for \"alg\": expected a string"));
    std::string name = alg->get<std::string>();
    if (std::find(kAlgorithms.begin(), kAlgorithms.end(), name) == kAlgorithms.end())
        return fail(json_error("unknown algorithm \"" + name + "\""));
    // kid is optional; when absent the header carries an empty optional.
    auto kid = optional_text(*header, "kid");
    if (!kid) return std::unexpected(kid.error());
    return TokenHeader{std::move(name), std::move(*kid)};
}

// Keeps the OpenSSL key type out of the header; RsaPublicKey only holds a pointer to this.
struct RsaPublicKey::Key {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
RsaPublicKey::RsaPublicKey(RsaPublicKey&&) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&&) noexcept = default;
RsaPublicKey::~RsaPublicKey() = default;

Result<RsaPublicKey> RsaPublicKey::from_components(std::string_view n, std::string_view e) {
    // n and e decode to big-endian unsigned bytes, the form BN_bin2bn reads.
    auto modulus = base64url(n);
    if (!modulus) return std::unexpected(modulus.error());
    auto exponent = base64url(e);
    if (!exponent) return std::unexpected(exponent.error());

    BIGNUM* bn_n = BN_bin2bn(modulus->data(), static_cast<int>(modulus->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(exponent->data(), static_cast<int>(exponent->size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    // A short-circuit chain: each step runs only if all before it succeeded, and params is
    // assigned inside it so that it can be freed below.
    bool built = bn_n != nullptr && bn_e != nullptr && builder != nullptr && context != nullptr &&
                 OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
                 OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 &&
                 (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                 EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Every intermediate is freed whether or not the key was built; OpenSSL's free functions
    // accept null, which covers the steps never reached.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX_free(context);
    BN_free(bn_n);
    BN_free(bn_e);
    // On failure a partly made pkey is freed and a single error is returned.
    if (!built || pkey == nullptr) {
        EVP_PKEY_free(pkey);
        return fail(std::string("InvalidRsaKey"));
    }
    auto key = std::make_unique<Key>();
    key->pkey.reset(pkey);
    return RsaPublicKey(std::move(key));
}

bool RsaPublicKey::verify_rs256(std::string_view signed_part, std::span<const std::uint8_t> signature) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return false;
    // One-shot verify over the bytes with SHA-256; any return other than 1, mismatch or error,
    // counts as invalid.
    bool valid = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey.get()) == 1 &&
                 EVP_DigestVerify(context, signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(context);
    return valid;
}

Result<UserInfo> verify_token(std::string_view token, const RsaPublicKey& key, const ClaimRules& rules) {
    auto segments = split(token);
    if (!segments) return std::unexpected(segments.error());

    auto signature = base64url(segments->signature);
    if (!signature) return std::unexpected(signature.error());
    // The signed part is the token's own text up to the second dot, header "." claims, not
    // re-encoded: "h.c.s" gives "h.c".
    std::string_view signed_part = token.substr(0, segments->header.size() + 1 + segments->claims.size());
    // The signature is checked before the claims are decoded, so unverified claim bytes never
    // reach the JSON parser.
    if (!key.verify_rs256(signed_part, *signature)) return fail(std::string("InvalidSignature"));

    auto claim_bytes = base64url(segments->claims);
    if (!claim_bytes) return std::unexpected(claim_bytes.error());
    auto claims = parse_object(*claim_bytes);
    if (!claims) return std::unexpected(claims.error());
    auto user = user_from_claims(*claims);
    if (!user) return std::unexpected(user.error());

    auto exp = seconds_claim(*claims, "exp");
    // exp is required; an exp of the wrong type counts as missing.
    if (!exp) return fail(std::string("Missing required claim: exp"));
    // With now 1000 and leeway 60, exp 939 is expired and exp 940 passes.
    if (as_signed(*exp) < rules.now - rules.leeway) return fail(std::string("ExpiredSignature"));
    // nbf is optional; with now 1000 and leeway 60, nbf 1061 is immature and 1060 passes.
    if (auto nbf = seconds_claim(*claims, "nbf"); nbf && as_signed(*nbf) > rules.now + rules.leeway)
        return fail(std::string("ImmatureSignature"));

    // iss is optional: a string must equal the issuer and an array must contain it; only these two
    // types are compared.
    if (auto iss = claims->find("iss"); iss != claims->end()) {
        if (iss->is_string() && iss->get<std::string>() != rules.issuer) return fail(std::string("InvalidIssuer"));
        if (iss->is_array() && std::find(iss->begin(), iss->end(), Json(rules.issuer)) == iss->end())
            return fail(std::string("InvalidIssuer"));
    }
    if (auto aud = claims->find("aud"); aud != claims->end()) {
        // An empty array also counts as all texts, so an empty "aud" list is rejected too.
        bool texts = aud->is_string() ||
                     (aud->is_array() && std::all_of(aud->begin(), aud->end(), [](const Json& a) { return a.is_string(); }));
        // No audience is expected of our tokens: one that names any audience is meant for someone else.
        if (texts) return fail(std::string("InvalidAudience"));
    }
    return user;
}

}  // namespace corvane::auth
