#include "main/content_policy.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

#include "auth/publishable_key.h"
#include "corvane/app_config.h"

namespace corvane {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string any_under(std::string_view domain) { return "https://*." + std::string(domain); }

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Lower-case host of an absolute https URL on the standard port, or "" when it is anything else
// (another scheme, another port, user information, no host, not a URL at all).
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
    // Our hosts serve on 443 only; another port may be another service on the same machine.
    if (auto port = part(CURLUPART_PORT); port && *port != "443") return "";
    auto host = part(CURLUPART_HOST);
    if (!host) return "";
    for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *host;
}

}  // namespace

bool allows_development_instances(std::string_view publishable_key) {
    return publishable_key.starts_with(auth::kTestKeyPrefix);
}

std::string content_security_policy(std::string_view publishable_key) {
    using namespace config;
    const std::string frontend = https(kClerkFrontendHost);
    // Any development instance could be anyone's: only a development build talks to them.
    const std::string development =
        allows_development_instances(publishable_key) ? " " + any_under(kClerkDevelopmentDomain) : "";
    const std::string bot_check = https(kBotCheckHost);
    return "default-src 'self'; "
           "connect-src 'self' " + frontend + development + " " + https(kClerkTelemetryHost) + " " +
           https(kApiHost) + "; "
           "img-src 'self' " + https(kClerkImageHost) + " data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self' " + frontend + development + " " + bot_check + "; "
           "worker-src 'self' blob:; "
           "frame-src 'self' " + bot_check;
}

std::string content_security_policy() { return content_security_policy(config::kClerkPublishableKey); }

std::string demo_content_security_policy() {
    return "default-src 'self'; "
           "connect-src 'self'; "
           "img-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self'; "
           "worker-src 'self' blob:; "
           "frame-src 'self'";
}

bool page_may_fetch(std::string_view url, std::string_view publishable_key) {
    using namespace config;
    const std::string host = https_host(url);
    if (host.empty()) return false;
    if (host == kApiHost || host == kClerkBackendApiHost || host == kClerkFrontendHost) return true;
    if (!allows_development_instances(publishable_key)) return false;
    const std::string suffix = "." + std::string(kClerkDevelopmentDomain);
    return host.size() > suffix.size() && host.ends_with(suffix);
}

bool page_may_fetch(std::string_view url) { return page_may_fetch(url, config::kClerkPublishableKey); }

}  // namespace corvane
