#pragma once

// Bytes from the operating system's random source, for secrets such as the bridge's key. The platform's
// seam: getrandom here (system_random_posix.cpp), BCryptGenRandom on Windows (system_random_windows.cpp).

#include <cstdint>
#include <span>

namespace corvane {

// Fills `bytes` completely. Without the system's random source there is no secret worth the name: the
// program stops rather than go on with a weak one.
void fill_system_random(std::span<std::uint8_t> bytes);

}  // namespace corvane
