/*
 * Holds one fixed table of the check and installation sentences for each platform and looks them
 * up by platform. Entries list their fields in the order PlatformTexts declares them, with an
 * empty string where a sentence has no use on that platform: Linux has no driver-binding
 * sentences, and Windows has no access sentence.
 */
#include "driver/platform_texts.h"

#include <array>

namespace corvane::driver {
namespace {

constexpr std::string_view kNotRequired = "This system needs no USB driver setup for the TI-84 CE.";

// The Other entry's name is fixed at compile time by the build target's macros; all its sentences
// are empty except not_required.
constexpr std::array<PlatformTexts, 3> kTexts{{
    {
        Platform::Windows,
        "windows",
        "WinUSB driver is active and the calculator is accessible.",
        "WinUSB driver is installed, but the calculator could not be opened right now \u2014 it may be in use by "
        "another application.",
        "",
        "TI-84 CE detected, but no working driver is installed. A one-time WinUSB driver setup is required.",
        "TI-84 CE detected, but it is bound to the '",
        "' driver, which blocks file transfers. A one-time WinUSB driver setup is required.",
        kNotRequired,
        "Driver installation needs administrator permission. Please try again and choose \"Yes\" on the Windows "
        "security prompt.",
        "The WinUSB driver was installed, but the calculator has not come back online yet. Unplug and re-plug the "
        "calculator, then check again.",
    },
    {
        Platform::Linux,
        "linux",
        "USB access is set up and the calculator is accessible.",
        "USB access is set up, but the calculator could not be opened right now \u2014 it may be in use by another "
        "application.",
        "TI-84 CE detected, but this user account is not allowed to open it. A one-time USB access setup is "
        "required.",
        "",
        "",
        "",
        kNotRequired,
        "Driver installation needs administrator permission. Please try again and enter your password when asked.",
        "USB access was set up, but the calculator has not come back online yet. Unplug and re-plug the calculator, "
        "then check again.",
    },
    {
        Platform::Other,
#if defined(__APPLE__)
        "macos",
#elif defined(_WIN32)
        "windows",
#elif defined(__linux__)
        "linux",
#else
        "unknown",
#endif
        "", "", "", "", "", "",
        kNotRequired,
        "", "",
    },
}};

}  // namespace

// A linear search over the three entries.
const PlatformTexts& texts_for(Platform platform) {
    for (const PlatformTexts& t : kTexts)
        if (t.platform == platform) return t;
    // A platform with no entry of its own gets the last one, Other, so a lookup never fails.
    return kTexts.back();
}

}  // namespace corvane::driver
