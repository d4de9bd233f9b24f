#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// Overwrites memory with zeros in a way the compiler may not leave out, for downloaded contents that
// must not linger in memory once they are no longer needed. The system's own call where the build
// found one (explicit_bzero, SecureZeroMemory), otherwise wipe_bytes_portably.
void wipe(std::span<std::uint8_t> bytes) noexcept;
inline void wipe(std::vector<std::uint8_t>& bytes) noexcept { wipe(std::span(bytes)); }
inline void wipe(std::string& text) noexcept {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// The fallback: zeros written through a volatile pointer, which the compiler must keep.
void wipe_bytes_portably(std::uint8_t* bytes, std::size_t size) noexcept;

// While one lives on a thread, every block that thread frees through operator delete is wiped first:
// for the buffers of a library that keeps its own copies of what it reads (the JSON reader keeps the
// text of the last token it read, for its error messages), where those may hold what must not linger.
// Scopes nest. The program's operator delete is replaced for this (wipe_freed_blocks.cpp); it does only
// what the library's does unless a scope is open on the freeing thread. Nothing is wiped without the
// system allocator's block sizes (glibc's, the Windows C runtime's: common/malloc_block.h) or in the
// sanitizer builds, whose allocators are their own.
class WipeFreedBlocks {
public:
    WipeFreedBlocks() noexcept;
    ~WipeFreedBlocks();
    WipeFreedBlocks(const WipeFreedBlocks&) = delete;
    WipeFreedBlocks& operator=(const WipeFreedBlocks&) = delete;
    // Whether this build wipes at all.
    static bool available() noexcept;
};

// Wipes a buffer when the scope ends, whichever way it ends (a return, an error, an exception).
template <class Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) noexcept : buffer_(buffer) {}
    ~WipeOnExit() { wipe(buffer_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

}  // namespace corvane
