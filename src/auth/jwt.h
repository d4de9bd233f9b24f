#pragma once

// The RS256 JSON Web Token checks, over OpenSSL. Errors are the verifier's short descriptions:
// "InvalidToken", "InvalidSignature", "ExpiredSignature", "ImmatureSignature", "InvalidIssuer",
// "InvalidAudience", "Missing required claim: exp", "Base64 error: ...", "JSON error: ...".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/user_info.h"
#include "common/result.h"

namespace corvane::auth {

struct TokenHeader {
    std::string alg;  // one of the twelve algorithm names tokens may carry
    std::optional<std::string> kid;
};

// The header of a compact token (three Base64url segments), nothing else checked.
Result<TokenHeader> decode_token_header(std::string_view token);

// An RSA public key built from a key set's `n` and `e` (unpadded Base64url, big-endian).
class RsaPublicKey {
public:
    static Result<RsaPublicKey> from_components(std::string_view n, std::string_view e);
    RsaPublicKey(RsaPublicKey&&) noexcept;
    RsaPublicKey& operator=(RsaPublicKey&&) noexcept;
    ~RsaPublicKey();

    // RSASSA-PKCS1-v1_5 with SHA-256.
    bool verify_rs256(std::string_view signed_part, std::span<const std::uint8_t> signature) const;

private:
    struct Key;
    explicit RsaPublicKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

struct ClaimRules {
    std::string issuer;            // a token that names an issuer must name this one
    std::int64_t now = 0;          // seconds since the Unix epoch
    std::int64_t leeway = 5;       // seconds allowed either way for exp and nbf
};

// Checks, in this order: the RS256 signature, the claims as JSON, exp present, not expired, nbf, the
// issuer, and that the token names no audience. Returns the user the claims describe.
Result<UserInfo> verify_token(std::string_view token, const RsaPublicKey& key, const ClaimRules& rules);

}  // namespace corvane::auth
