#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "auth/jwks.h"
#include "auth/user_info.h"
#include "common/result.h"
#include "net/http_client.h"

namespace corvane::auth {

// What a verification depends on besides the token: the key-set cache, the clock that says "now"
// (seconds since the Unix epoch), and whom the HTTPS client trusts.
struct VerificationEnvironment {
    JwksCache& cache;
    std::function<std::int64_t()> unix_now;
    const http::TrustSettings& trust;
    // The authentication instance's publishable key; empty: resolve_publishable_key().
    std::string publishable_key = {};

    // The program's own: the process-wide cache, the system clock, the built-in roots only.
    static VerificationEnvironment system();
};

// Seconds since the Unix epoch by the system clock.
std::int64_t system_unix_now();

inline constexpr std::chrono::seconds kJwksFetchTimeLimit{15};
// A key set holds a few keys of a few hundred bytes each.
inline constexpr std::size_t kJwksBodyLimit = std::size_t{256} << 10;

// Checks that the session token was signed by our authentication instance's current keys, is current,
// and was issued by that instance; returns the user it names. May fetch the instance's key set.
// Every failure is one line of text for the user; nothing else changes but the key-set cache.
Result<UserInfo> verify_session_token(std::string_view token, VerificationEnvironment& environment);

}  // namespace corvane::auth
