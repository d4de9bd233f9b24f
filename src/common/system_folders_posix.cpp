#include "common/system_folders.h"

#include <cstdlib>
#include <system_error>

namespace corvane {

Result<std::filesystem::path> temporary_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return fail("No folder for temporary files: " + error.message());
    return folder;
}

Result<std::filesystem::path> user_data_folder() {
    // The XDG base directories take absolute paths only; anything else is as if unset.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return std::filesystem::path(data);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail(std::string("No folder for this user's data: HOME is not set"));
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace corvane
