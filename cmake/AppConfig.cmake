# Generates corvane/app_config.h from config/app.json: the values the back end and the page share.
function(corvane_generate_app_config out_dir)
    set(json_file ${PROJECT_SOURCE_DIR}/config/app.json)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
    file(READ ${json_file} json)
    string(JSON publishable_key GET "${json}" clerkPublishableKey)
    string(JSON api_host GET "${json}" apiHost)
    string(JSON version GET "${json}" version)
    foreach(key clerkFrontendHost clerkDevelopmentDomain clerkTelemetryHost clerkImageHost clerkBackendApiHost botCheckHost
            windowsWebView2Missing)
        string(JSON ${key} GET "${json}" ${key})
    endforeach()
    file(CONFIGURE OUTPUT ${out_dir}/corvane/app_config.h CONTENT [=[
#pragma once
// Generated from config/app.json by the build; edit that file instead.

#include <string_view>

namespace corvane::config {

inline constexpr std::string_view kVersion = "@version@";
inline constexpr std::string_view kClerkPublishableKey = "@publishable_key@";
inline constexpr std::string_view kApiHost = "@api_host@";
// The authentication service: its frontend host under our domain, the domain of its development
// instances, its telemetry, image and backend API hosts, and the bot-check challenge host.
inline constexpr std::string_view kClerkFrontendHost = "@clerkFrontendHost@";
inline constexpr std::string_view kClerkDevelopmentDomain = "@clerkDevelopmentDomain@";
inline constexpr std::string_view kClerkTelemetryHost = "@clerkTelemetryHost@";
inline constexpr std::string_view kClerkImageHost = "@clerkImageHost@";
inline constexpr std::string_view kClerkBackendApiHost = "@clerkBackendApiHost@";
inline constexpr std::string_view kBotCheckHost = "@botCheckHost@";
// Windows: the second line of the start-up error when the WebView2 Runtime is missing; the installer
// says the same when it finds none.
inline constexpr std::string_view kWindowsWebView2Missing = "@windowsWebView2Missing@";

}  // namespace corvane::config
]=] @ONLY)
endfunction()
