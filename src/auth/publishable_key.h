#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::auth {

inline constexpr std::string_view kLiveKeyPrefix = "pk_live_";
inline constexpr std::string_view kTestKeyPrefix = "pk_test_";

// CLERK_PUBLISHABLE_KEY when it is set, valid UTF-8 and not empty (taken as it is, untrimmed); else
// the key compiled into the program, the same one the page carries.
std::string resolve_publishable_key();

// The authentication instance's frontend API domain that a publishable key encodes: after the 8-byte
// prefix, unpadded standard Base64 of the domain followed by "$".
Result<std::string> decode_frontend_api_domain(std::string_view key);

}  // namespace corvane::auth
