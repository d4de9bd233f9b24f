// The sign-in service's key set as any server might send it: parsed, every key prepared, looked up.
#include <cstdint>
#include <string_view>

#include "auth/jwks.h"
#include "auth/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto keys = corvane::auth::parse_jwk_set(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (!keys) return 0;
    corvane::auth::prepare_keys(*keys);
    for (const auto& key : *keys)
        if (key.kid) (void)corvane::auth::find_key(*keys, *key.kid);
    return 0;
}
