/*
 * Turns the text of a link to the running program into a path: "/opt/app (deleted)" becomes
 * "/opt/app" when only the stripped name exists; otherwise the text is returned unchanged.
 */
#include <functional>
#include <string>
#include <string_view>

#include "driver/driver.h"

namespace corvane::driver {

std::filesystem::path running_program_path(std::string link_text,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (link_text.ends_with(kDeleted) && !exists(link_text)) {
        std::string original = link_text.substr(0, link_text.size() - kDeleted.size());
        if (exists(original)) return original;
    }
    return link_text;
}

}  // namespace corvane::driver
