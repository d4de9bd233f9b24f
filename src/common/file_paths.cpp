#include "common/file_paths.h"

#include <type_traits>

#include "common/utf8.h"

namespace corvane {

std::filesystem::path path_from_utf8(std::string_view text) {
    // Where the system's paths are UTF-16 (Windows) a byte that starts no UTF-8 character has no place in
    // one: it becomes U+FFFD. Elsewhere a path is bytes, and it keeps them as they are.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        if (!is_valid_utf8(text)) {
            const std::string readable = readable_excerpt(text, text.size());
            return std::filesystem::path(std::u8string(readable.begin(), readable.end()));
        }
    }
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace corvane
