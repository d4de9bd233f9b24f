/*
 * Zeros memory with the wipe call the build selected at compile time, falling back to volatile
 * stores.
 */
#include "common/wipe.h"

#if defined(CORVANE_HAVE_EXPLICIT_BZERO)
#include <string.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace corvane {

void wipe_bytes_portably(std::uint8_t* bytes, std::size_t size) noexcept {
    volatile std::uint8_t* p = bytes;
    // Each store goes through a volatile pointer, so none may be dropped even though the bytes are
    // never read again.
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return;
#if defined(CORVANE_HAVE_EXPLICIT_BZERO)
    explicit_bzero(bytes.data(), bytes.size());
#elif defined(_WIN32)
    SecureZeroMemory(bytes.data(), bytes.size());
#else
    wipe_bytes_portably(bytes.data(), bytes.size());
#endif
}

}  // namespace corvane
