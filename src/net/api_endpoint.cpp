/*
 * Picks the API server's base address: the CORVANE_API_URL variable when it is valid UTF-8 and not
 * empty after trimming, otherwise the built-in host.
 */
#include "net/api_endpoint.h"

#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "corvane/app_config.h"

namespace corvane {

std::string api_base_url() {
    if (const char* raw = std::getenv("CORVANE_API_URL"); raw != nullptr && is_valid_utf8(raw)) {
        std::string_view value = trim_unicode_whitespace(raw);
        while (!value.empty() && value.back() == '/') value.remove_suffix(1);
        // A value of only spaces or slashes, such as " //", trims to empty and falls back to the
        // built-in address.
        if (!value.empty()) return std::string(value);
    }
    return "https://" + std::string(config::kApiHost) + "/api/v1";
}

}  // namespace corvane
