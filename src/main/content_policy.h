#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Where the window serves the page from: corvane://app/<path>.
inline constexpr std::string_view kAppScheme = "corvane";
inline constexpr std::string_view kAppOrigin = "corvane://app";

// Whether the sign-in service's development domain (any of its instances) may be reached: only when the
// publishable key is a development key (pk_test_). A live build reaches its own frontend host alone.
bool allows_development_instances(std::string_view publishable_key);

// The content-security policy of every response the page gets, built from our host names, for the
// compiled-in publishable key (or the given one).
std::string content_security_policy();
std::string content_security_policy(std::string_view publishable_key);

// The demo page's policy: nothing outside the program (it reaches the back end through the bridge).
std::string demo_content_security_policy();

// The origins besides our own whose documents may show in a frame of our page: the sign-in's bot check.
// The content policy's frame-src is built from them.
std::vector<std::string> frame_origins();

// "scheme://host[:port]" of an absolute http or https URL (host in lower case, a default port left
// out); "" for anything else (another scheme, user information, not a URL).
std::string url_origin(std::string_view url);

// Which frame of our window is about to load something.
enum class FrameRole { Top, Sub };

// Whether a frame of our window may load `uri`. The top frame shows our page and nothing else (any
// address under corvane://app/). A sub-frame may also show its own inline document (about:srcdoc) and
// the documents of `frame_origins`, exactly as written there; the content policy of the page that holds
// it decides further which of them it may frame. A navigation to about:blank is refused in every frame:
// it is how the top frame would be emptied, and the empty document a new frame starts with needs none.
bool frame_may_load(std::string_view uri, FrameRole role, std::span<const std::string> frame_origins);

// Whether the page may fetch `url` through the back end: HTTPS only on port 443, to our API host, the
// authentication service's backend API host, its frontend host under our domain, or (with a development
// key only) any host under its development domain. Everything else is refused before any connection.
bool page_may_fetch(std::string_view url);
bool page_may_fetch(std::string_view url, std::string_view publishable_key);

// The demo's rule: only addresses of this one origin (the API stand-in's, "https://127.0.0.1:PORT").
bool page_may_fetch_from(std::string_view url, std::string_view origin);

}  // namespace corvane
