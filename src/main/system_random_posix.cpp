/*
 * Fills the buffer from getrandom, looping over short reads and calls interrupted by a signal, and
 * aborts on any other failure or a zero-byte result.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "main/system_random.h"

namespace corvane {

void fill_system_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) std::abort();
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace corvane
