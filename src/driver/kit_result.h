#pragma once

// The device kit's result codes (the Windows driver installation kit answers every call with one):
// their names, and the message the installer mode ends with for each. The Linux backend reuses the
// names for its own listing failures.

#include <string>

#include "common/result.h"
#include "usb/usb_error.h"

namespace corvane::driver {

inline constexpr int kKitSuccess = 0;
inline constexpr int kKitNoDevice = -4;
inline constexpr int kKitExists = -13;

// "Io", "NoDevice", ...; a code not in the table is "Unknown(N)", N in signed decimal.
std::string kit_code_name(int code);

// The outcome of an installation that ended with `code`: success for 0 and Exists, otherwise the
// installer's failure message.
Result<> installation_outcome(int code);

// "USB device enumeration failed: {name}".
std::string enumeration_failure(int code);

// The kit code that stands for a libusb failure kind, so that one set of names serves both backends.
int kit_code_for(usb::UsbErrorKind kind);

// The calculator left between the listing and the installation (also the installer's empty listing).
inline constexpr const char* kNoLongerConnected =
    "The calculator is no longer connected. Plug it back in and try again.";

}  // namespace corvane::driver
