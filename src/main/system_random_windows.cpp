// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "main/system_random.h"

namespace corvane {

void fill_system_random(std::span<std::uint8_t> bytes) {
    // An empty span needs no call; otherwise a single BCryptGenRandom call with the
    // system-preferred generator fills it, and any failure aborts.
    if (bytes.empty()) return;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        std::abort();
}

}  // namespace corvane
