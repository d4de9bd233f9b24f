#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The content-security policy of every response the page gets, built from our host names.
std::string content_security_policy();

// The demo page's policy: nothing outside the program (it reaches the back end through the bridge).
std::string demo_content_security_policy();

// Whether the page may fetch `url` through the back end: HTTPS only, to our API host, the
// authentication service's backend API host, its frontend host under our domain, or any host under its
// development domain. Everything else is refused before any connection.
bool page_may_fetch(std::string_view url);

}  // namespace corvane
