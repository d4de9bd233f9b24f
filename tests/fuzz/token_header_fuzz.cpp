// The header of a token as any sender might shape it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto header = corvane::auth::decode_token_header(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (header && header->alg.empty()) std::abort();
    return 0;
}
