#include "common/wipe.h"

#include <string.h>

namespace corvane {

void wipe(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace corvane
