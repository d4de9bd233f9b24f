#include "common/malloc_block.h"

#include <malloc.h>

namespace corvane {

// The C runtime's heap (msvcrt), which std::malloc and the C++ library's operator new both draw from.
std::size_t malloc_block_size(void* block) noexcept { return ::_msize(block); }

}  // namespace corvane
