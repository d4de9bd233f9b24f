#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Whether the sign-in service's development domain (any of its instances) may be reached: only when the
// publishable key is a development key (pk_test_). A live build reaches its own frontend host alone.
bool allows_development_instances(std::string_view publishable_key);

// The content-security policy of every response the page gets, built from our host names, for the
// compiled-in publishable key (or the given one).
std::string content_security_policy();
std::string content_security_policy(std::string_view publishable_key);

// The demo page's policy: nothing outside the program (it reaches the back end through the bridge).
std::string demo_content_security_policy();

// Whether the page may fetch `url` through the back end: HTTPS only on port 443, to our API host, the
// authentication service's backend API host, its frontend host under our domain, or (with a development
// key only) any host under its development domain. Everything else is refused before any connection.
bool page_may_fetch(std::string_view url);
bool page_may_fetch(std::string_view url, std::string_view publishable_key);

}  // namespace corvane
