#include <cstdlib>
#include <new>

#include "common/wipe.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CORVANE_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_OWN_ALLOCATOR 1
#endif
#if defined(CORVANE_HAVE_MALLOC_BLOCK_SIZE) && !defined(CORVANE_OWN_ALLOCATOR)
#define CORVANE_WIPE_FREED_BLOCKS 1
#include "common/malloc_block.h"
#endif

namespace corvane {
namespace {

thread_local int t_open_scopes = 0;

}  // namespace

WipeFreedBlocks::WipeFreedBlocks() noexcept { ++t_open_scopes; }
WipeFreedBlocks::~WipeFreedBlocks() { --t_open_scopes; }

bool WipeFreedBlocks::available() noexcept {
#if defined(CORVANE_WIPE_FREED_BLOCKS)
    return true;
#else
    return false;
#endif
}

}  // namespace corvane

#if defined(CORVANE_WIPE_FREED_BLOCKS)
// The library's operator delete, with the wipe in front while a scope is open: it frees what its
// operator new took from malloc. The aligned forms are left to the library.
namespace {

void release(void* block) noexcept {
    if (block != nullptr && corvane::t_open_scopes > 0)
        corvane::wipe(std::span(static_cast<std::uint8_t*>(block), corvane::malloc_block_size(block)));
    std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
#endif
