# What the Windows window and driver set-up link (scripts/windows-ui-deps.sh): libwdi as a DLL and the
# WebView2 SDK's loader DLL, both shipped beside our programs. CORVANE_WINDOWS_UI_DEPS (a cache variable or
# the environment variable of that name) is that script's prefix.
include_guard(GLOBAL)

if(NOT CORVANE_WINDOWS_UI_DEPS AND DEFINED ENV{CORVANE_WINDOWS_UI_DEPS})
    set(CORVANE_WINDOWS_UI_DEPS "$ENV{CORVANE_WINDOWS_UI_DEPS}")
endif()
set(CORVANE_WINDOWS_UI_DEPS "${CORVANE_WINDOWS_UI_DEPS}" CACHE PATH
    "Prefix of the WebView2 SDK and libwdi for Windows (scripts/windows-ui-deps.sh)")
if(NOT EXISTS "${CORVANE_WINDOWS_UI_DEPS}/corvane-windows-ui-deps.complete")
    message(FATAL_ERROR "CORVANE_WINDOWS_UI_DEPS (${CORVANE_WINDOWS_UI_DEPS}) is not a complete build of "
                        "scripts/windows-ui-deps.sh")
endif()

# libwdi's header: the driver code loads libwdi.dll itself, from the program's own folder, when it first
# needs it.
add_library(corvane_libwdi_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(corvane_libwdi_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_WINDOWS_UI_DEPS}/libwdi/include")

# MinGW links the loader DLL itself (the SDK's import library is Microsoft's format).
add_library(corvane_webview2 SHARED IMPORTED GLOBAL)
set_target_properties(corvane_webview2 PROPERTIES
    IMPORTED_LOCATION "${CORVANE_WINDOWS_UI_DEPS}/webview2/bin/WebView2Loader.dll"
    IMPORTED_IMPLIB "${CORVANE_WINDOWS_UI_DEPS}/webview2/bin/WebView2Loader.dll"
    INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_WINDOWS_UI_DEPS}/webview2/include")

# The DLLs our programs load, beside them in the build tree too, so that they start from there (under Wine
# in the tests) as they do from the installed folder. (The function is global; CORVANE_WINDOWS_UI_DEPS is
# a cache variable, seen from every folder.)
function(corvane_copy_shipped_dlls target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CORVANE_WINDOWS_UI_DEPS}/libwdi/bin/libwdi.dll"
                "${CORVANE_WINDOWS_UI_DEPS}/webview2/bin/WebView2Loader.dll" $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()
