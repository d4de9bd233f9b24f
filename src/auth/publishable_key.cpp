/*
 * Picks the publishable key (the environment variable when usable, else the compiled-in one) and
 * recovers the frontend API domain it encodes. The prefix is checked first, then the rest is
 * decoded as standard Base64 and must be UTF-8 ending in '$', which is removed.
 */
#include "auth/publishable_key.h"

#include <cstdlib>

#include "common/base64.h"
#include "common/utf8.h"
#include "corvane/app_config.h"

namespace corvane::auth {

std::string resolve_publishable_key() {
    const char* value = std::getenv("CLERK_PUBLISHABLE_KEY");
    if (value != nullptr && *value != '\0' && is_valid_utf8(value)) return value;
    return std::string(config::kClerkPublishableKey);
}

Result<std::string> decode_frontend_api_domain(std::string_view key) {
    constexpr std::size_t kPrefixLength = 8;
    if (key.size() < kPrefixLength ||
        (key.substr(0, kPrefixLength) != kLiveKeyPrefix && key.substr(0, kPrefixLength) != kTestKeyPrefix))
        return fail("Invalid Clerk publishable key: expected " + std::string(kLiveKeyPrefix) + " or " +
                    std::string(kTestKeyPrefix) + " prefix");

    std::string_view encoded = key.substr(kPrefixLength);
    while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
    auto decoded = base64_decode(encoded, Base64Alphabet::Standard, Base64Padding::Forbidden);
    if (!decoded) return fail("Invalid Clerk publishable key encoding: " + decoded.error());

    std::string text(decoded->begin(), decoded->end());
    if (!is_valid_utf8(text)) return fail(std::string("Invalid Clerk publishable key: not valid UTF-8"));
    if (text.empty() || text.back() != '$') return fail(std::string("Invalid Clerk publishable key: missing $ terminator"));
    // Text that is only "$" would leave an empty domain once the terminator is popped.
    if (text == "$") return fail(std::string("Invalid Clerk publishable key: empty frontend API domain"));
    text.pop_back();
    return text;
}

}  // namespace corvane::auth
