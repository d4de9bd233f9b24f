# Generates corvane/app_config.h from config/app.json: the values the back end and the page share.
function(corvane_generate_app_config out_dir)
    set(json_file ${PROJECT_SOURCE_DIR}/config/app.json)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
    file(READ ${json_file} json)
    string(JSON publishable_key GET "${json}" clerkPublishableKey)
    string(JSON api_host GET "${json}" apiHost)
    file(CONFIGURE OUTPUT ${out_dir}/corvane/app_config.h CONTENT [=[
#pragma once
// Generated from config/app.json by the build; edit that file instead.

#include <string_view>

namespace corvane::config {

inline constexpr std::string_view kClerkPublishableKey = "@publishable_key@";
inline constexpr std::string_view kApiHost = "@api_host@";

}  // namespace corvane::config
]=] @ONLY)
endfunction()
