/*
 * Maps the device kit's integer result codes to names and to the sentences the installer ends
 * with, through one table that groups the codes by message; libusb failure kinds are mapped onto
 * the same codes, so both backends share the wording.
 */
#include "driver/kit_result.h"

#include <array>
#include <string_view>

namespace corvane::driver {
namespace {

// Groups kit codes that share a sentence for the user; Generic has no sentence of its own and
// falls back to the code's name.
enum class Message { Success, Generic, Disconnected, Busy, TimedOut, Cancelled, NeedsAdmin, Signature };

struct KitCode {
    int code;
    std::string_view name;
    Message message;
};

// Exists (-13) counts as Success, PendingInstallation shares Busy's sentence, and NoDevice and
// NotFound share the disconnected one.
constexpr std::array<KitCode, 21> kCodes{{
    {0, "Success", Message::Success},
    {-1, "Io", Message::Generic},
    {-2, "InvalidParam", Message::Generic},
    {-3, "Access", Message::Generic},
    {-4, "NoDevice", Message::Disconnected},
    {-5, "NotFound", Message::Disconnected},
    {-6, "Busy", Message::Busy},
    {-7, "Timeout", Message::TimedOut},
    {-8, "Overflow", Message::Generic},
    {-9, "PendingInstallation", Message::Busy},
    {-10, "Interrupted", Message::Generic},
    {-11, "Resource", Message::Generic},
    {-12, "NotSupported", Message::Generic},
    {-13, "Exists", Message::Success},
    {-14, "UserCancel", Message::Cancelled},
    {-15, "NeedsAdmin", Message::NeedsAdmin},
    {-16, "Wow64", Message::Generic},
    {-17, "InfSyntax", Message::Generic},
    {-18, "CatMissing", Message::Signature},
    {-19, "Unsigned", Message::Signature},
    {-99, "Other", Message::Generic},
}};

// Null for a code not in the table, which the callers treat as unknown.
const KitCode* find(int code) {
    for (const KitCode& k : kCodes)
        if (k.code == code) return &k;
    return nullptr;
}

}  // namespace

std::string kit_code_name(int code) {
    // Example: -4 gives "NoDevice"; -42 gives "Unknown(-42)".
    if (const KitCode* k = find(code)) return std::string(k->name);
    return "Unknown(" + std::to_string(code) + ")";
}

Result<> installation_outcome(int code) {
    const KitCode* k = find(code);
    // A code not in the table falls to Generic, e.g. -42 gives "Driver installation failed:
    // Unknown(-42).".
    switch (k != nullptr ? k->message : Message::Generic) {
        case Message::Success: return {};
        case Message::Disconnected: return fail(kNoLongerConnected);
        case Message::Busy:
            return fail(
                "Another driver installation is already in progress. Wait for it to finish (or reboot), then try "
                "again.");
        case Message::TimedOut:
            return fail("Driver installation timed out. Unplug and re-plug the calculator, then try again.");
        case Message::Cancelled: return fail("Driver installation was cancelled.");
        case Message::NeedsAdmin:
            return fail(
                "Driver installation needs administrator permission. Please try again and choose \"Yes\" on the "
                "Windows security prompt.");
        case Message::Signature:
            return fail(
                "Windows rejected the generated driver signature. Your system policy may forbid locally-signed "
                "drivers; install the WinUSB driver manually with Zadig (https://zadig.akeo.ie/) or contact "
                "support.");
        case Message::Generic: break;
    }
    return fail("Driver installation failed: " + kit_code_name(code) + ".");
}

// Example: -1 gives "USB device enumeration failed: Io".
std::string enumeration_failure(int code) { return "USB device enumeration failed: " + kit_code_name(code); }

// Io and Pipe both map to -1, and MalformedDescriptor and Other both map to -99, so the names
// cannot tell those pairs apart; no libusb kind maps to -9 or to -13 through -19.
int kit_code_for(usb::UsbErrorKind kind) {
    using usb::UsbErrorKind;
    switch (kind) {
        case UsbErrorKind::Io:
        case UsbErrorKind::Pipe: return -1;
        case UsbErrorKind::InvalidParam: return -2;
        case UsbErrorKind::Access: return -3;
        case UsbErrorKind::NoDevice: return -4;
        case UsbErrorKind::NotFound: return -5;
        case UsbErrorKind::Busy: return -6;
        case UsbErrorKind::Timeout: return -7;
        case UsbErrorKind::Overflow: return -8;
        case UsbErrorKind::Interrupted: return -10;
        case UsbErrorKind::NoMem: return -11;
        case UsbErrorKind::NotSupported: return -12;
        case UsbErrorKind::MalformedDescriptor:
        case UsbErrorKind::Other: return -99;
    }
    // Reached only by a value outside the listed kinds.
    return -99;
}

}  // namespace corvane::driver
