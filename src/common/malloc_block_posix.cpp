/*
 * Asks glibc for a malloc block's usable size.
 */
#include "common/malloc_block.h"

#include <malloc.h>

namespace corvane {

std::size_t malloc_block_size(void* block) noexcept { return ::malloc_usable_size(block); }

}  // namespace corvane
