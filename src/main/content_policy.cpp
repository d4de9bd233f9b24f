#include "main/content_policy.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

#include "corvane/app_config.h"

namespace corvane {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string any_under(std::string_view domain) { return "https://*." + std::string(domain); }

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Lower-case host of an absolute https URL, or "" when it is anything else (another scheme, user
// information, no host, not a URL at all).
std::string https_host(std::string_view url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return "";
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") return "";
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return "";
    auto host = part(CURLUPART_HOST);
    if (!host) return "";
    for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *host;
}

}  // namespace

std::string content_security_policy() {
    using namespace config;
    const std::string frontend = https(kClerkFrontendHost);
    const std::string development = any_under(kClerkDevelopmentDomain);
    const std::string bot_check = https(kBotCheckHost);
    return "default-src 'self'; "
           "connect-src 'self' " + frontend + " " + development + " " + https(kClerkTelemetryHost) + " " +
           https(kApiHost) + "; "
           "img-src 'self' " + https(kClerkImageHost) + " data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self' " + frontend + " " + development + " " + bot_check + "; "
           "worker-src 'self' blob:; "
           "frame-src 'self' " + bot_check;
}

std::string demo_content_security_policy() {
    return "default-src 'self'; "
           "connect-src 'self'; "
           "img-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self'; "
           "worker-src 'self' blob:; "
           "frame-src 'self'";
}

bool page_may_fetch(std::string_view url) {
    using namespace config;
    const std::string host = https_host(url);
    if (host.empty()) return false;
    if (host == kApiHost || host == kClerkBackendApiHost || host == kClerkFrontendHost) return true;
    const std::string suffix = "." + std::string(kClerkDevelopmentDomain);
    return host.size() > suffix.size() && host.ends_with(suffix);
}

}  // namespace corvane
