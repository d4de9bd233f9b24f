/*
 * Saves into a folder under a name or its first free numbered variant, relying on write_new_file
 * to refuse a taken name at the moment it is claimed.
 */
#include "common/file_store.h"

#include <string>

#include "common/file_names.h"
#include "common/file_paths.h"

namespace corvane {

Result<std::filesystem::path> write_into_folder(const std::filesystem::path& folder, std::string_view name,
                                               std::span<const std::uint8_t> data) {
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        std::filesystem::path path = folder / path_from_utf8(numbered_file_name(name, n));
        auto written = write_new_file(path, data);
        // A real write error stops the search at once; only a taken name (false) moves on to the
        // next number.
        if (!written) return std::unexpected(written.error());
        if (*written) return path;
    }
    return fail("every name from \"" + std::string(name) + "\" to \"" + numbered_file_name(name, kMaxNumberedNames) +
                "\" is taken in that folder");
}

}  // namespace corvane
