// The page's fetch: an address the check lets through must be one whose host, as the HTTP library
// reads it for the request, is the host that was checked, over HTTPS on port 443.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/app_config.h"
#include "main/content_policy.h"

namespace {

constexpr std::string_view kDevelopmentKey = "pk_test_aGFwcHktY2F0LTEyLmNsZXJrLmFjY291bnRzLmRldiQ";

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

bool ours(std::string host) {
    using namespace corvane::config;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == kApiHost || host == kClerkBackendApiHost || host == kClerkFrontendHost) return true;
    const std::string suffix = "." + std::string(kClerkDevelopmentDomain);
    return host.size() > suffix.size() && host.ends_with(suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    if (text.find('\0') != std::string::npos) return 0;  // the URL goes to the library as a C string
    const bool live = corvane::page_may_fetch(text);
    const bool development = corvane::page_may_fetch(text, kDevelopmentKey);
    if (live && !development) std::abort();  // a development key only ever adds hosts
    if (!development) return 0;

    // The way the library's easy interface reads CURLOPT_URL.
    CURLU* url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        std::abort();
    auto scheme = part(url, CURLUPART_SCHEME);
    auto host = part(url, CURLUPART_HOST);
    auto port = part(url, CURLUPART_PORT);
    auto user = part(url, CURLUPART_USER);
    curl_url_cleanup(url);
    if (!scheme || *scheme != "https" || !host || user) std::abort();
    if (port && *port != "443") std::abort();
    if (!ours(*host)) std::abort();
    return 0;
}
