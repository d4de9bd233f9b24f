#pragma once

// The size of a block from std::malloc as its allocator keeps it, which a wipe before the block is freed
// must cover: glibc's malloc_usable_size (malloc_block_posix.cpp), the Windows C runtime's _msize
// (malloc_block_windows.cpp). A system whose allocator does not tell has no file here, and nothing that
// needs it is built there.

#include <cstddef>

namespace corvane {

std::size_t malloc_block_size(void* block) noexcept;

}  // namespace corvane
