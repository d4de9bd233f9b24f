/*
 * Decides what the page may load, frame and fetch. It builds the content-security policy string
 * sent with our responses and the frame rule the web view's navigation checks use. It also checks
 * the host and origin of fetches the page asks the back end to make. URLs are parsed with
 * libcurl's URL API and reduced to scheme, lower-cased host and written port. Anything that is not
 * plain http or https without user information yields nothing and is refused.
 */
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

// A deleter so the parsed URL handle is released on every return path of web_address.
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The parts of an absolute http or https URL without user information; nothing for anything else.
struct WebAddress {
    std::string scheme;
    std::string host;                 // lower case
    std::optional<std::string> port;  // as written, when written
};

std::optional<WebAddress> web_address(std::string_view url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // A failed allocation of the handle, or text libcurl cannot parse as a URL, gives nothing.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        // An absent part, such as a port that was not written, comes back as nothing; the string
        // libcurl returns is copied, then freed with curl_free.
        if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    if (!scheme || (*scheme != "https" && *scheme != "http")) return std::nullopt;
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return std::nullopt;
    auto host = part(CURLUPART_HOST);
    if (!host) return std::nullopt;
    // Lower-casing lets https_host and url_origin compare hosts exactly, so "API" and "api" count
    // as the same host.
    for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return WebAddress{std::move(*scheme), std::move(*host), part(CURLUPART_PORT)};
}

// Lower-case host of an absolute https URL on the standard port, or "" when it is anything else
// (another scheme, another port, user information, no host, not a URL at all).
std::string https_host(std::string_view url) {
    auto address = web_address(url);
    if (!address || address->scheme != "https") return "";
    // Our hosts serve on 443 only; another port may be another service on the same machine.
    if (address->port && *address->port != "443") return "";
    return address->host;
}

bool is_our_page(std::string_view uri) {
    return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/'));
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
    std::string frames;
    // Each allowed frame origin is appended after a space, so frame-src reads 'self' followed by
    // each of them.
    for (const std::string& origin : frame_origins()) frames += " " + origin;
    return "default-src 'self'; "
           "connect-src 'self' " + frontend + development + " " + https(kClerkTelemetryHost) + " " +
           https(kApiHost) + "; "
           "img-src 'self' " + https(kClerkImageHost) + " data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self' " + frontend + development + " " + bot_check + "; "
           "worker-src 'self' blob:; "
           "frame-src 'self'" + frames;
}

std::vector<std::string> frame_origins() { return {https(config::kBotCheckHost)}; }

std::string url_origin(std::string_view url) {
    auto address = web_address(url);
    if (!address) return "";
    const bool default_port = !address->port || (address->scheme == "https" && *address->port == "443") ||
                              (address->scheme == "http" && *address->port == "80");
    return address->scheme + "://" + address->host + (default_port ? "" : ":" + *address->port);
}

bool frame_may_load(std::string_view uri, FrameRole role, std::span<const std::string> frame_origins) {
    // Our own page passes in either frame; only a sub-frame is given the further rules below.
    if (is_our_page(uri)) return true;
    if (role == FrameRole::Top) return false;
    if (uri == "about:srcdoc") return true;
    const std::string origin = url_origin(uri);
    // Addresses that url_origin cannot reduce to an origin, such as about:blank or a data: URL,
    // are refused here.
    if (origin.empty()) return false;
    // An exact string match, so the allowed origins must be written as url_origin writes them:
    // lower-case host, default port left out.
    for (const std::string& allowed : frame_origins)
        if (origin == allowed) return true;
    return false;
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
    // These three fixed hosts pass under any key.
    if (host == kApiHost || host == kClerkBackendApiHost || host == kClerkFrontendHost) return true;
    if (!allows_development_instances(publishable_key)) return false;
    const std::string suffix = "." + std::string(kClerkDevelopmentDomain);
    // Only a subdomain passes. The domain itself does not end with the dotted suffix, and the
    // length test requires at least one character before the dot.
    return host.size() > suffix.size() && host.ends_with(suffix);
}

bool page_may_fetch(std::string_view url) { return page_may_fetch(url, config::kClerkPublishableKey); }

bool page_may_fetch_from(std::string_view url, std::string_view origin) {
    const std::string of_url = url_origin(url);
    // An unparsable URL gives an empty origin, which never matches, even when the given origin is
    // also empty.
    return !of_url.empty() && of_url == origin;
}

}  // namespace corvane
