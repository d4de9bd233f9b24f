/*
 * Maps libusb result codes to UsbErrorKind values and kinds to user-facing text through the single
 * kKinds table. usb_error_from_code searches the table by code, and usb_error_text and
 * describe_usb_error search it by kind through info(). Each kind belongs to a Family, and
 * describe_usb_error picks one advice sentence per family after the stage prefix, giving the raw
 * table text only for Generic kinds.
 */
#include "usb/usb_error.h"

#include <array>

namespace corvane::usb {
namespace {

// Groups the kinds so that each group shares one advice sentence in describe_usb_error.
enum class Family { Disconnected, Generic, AccessDenied, Busy, TimedOut };

struct KindInfo {
    UsbErrorKind kind;
    int code;  // the libusb result code; 0 where no code maps to the kind
    std::string_view text;
    Family family;
};

constexpr std::array<KindInfo, 14> kKinds{{
    {UsbErrorKind::Io, -1, "Input/Output Error", Family::Disconnected},
    {UsbErrorKind::InvalidParam, -2, "Invalid parameter", Family::Generic},
    {UsbErrorKind::Access, -3, "Access denied (insufficient permissions)", Family::AccessDenied},
    {UsbErrorKind::NoDevice, -4, "No such device (it may have been disconnected)", Family::Disconnected},
    {UsbErrorKind::NotFound, -5, "Entity not found", Family::Disconnected},
    {UsbErrorKind::Busy, -6, "Resource busy", Family::Busy},
    {UsbErrorKind::Timeout, -7, "Operation timed out", Family::TimedOut},
    {UsbErrorKind::Overflow, -8, "Overflow", Family::Generic},
    {UsbErrorKind::Pipe, -9, "Pipe error", Family::Disconnected},
    {UsbErrorKind::Interrupted, -10, "System call interrupted (perhaps due to signal)", Family::Generic},
    {UsbErrorKind::NoMem, -11, "Insufficient memory", Family::Generic},
    {UsbErrorKind::NotSupported, -12, "Operation not supported or unimplemented on this platform", Family::Generic},
    {UsbErrorKind::MalformedDescriptor, 0, "Malformed descriptor", Family::Generic},
    {UsbErrorKind::Other, -99, "Other error", Family::Generic},
}};

// A kind missing from the table falls back to the last entry, Other.
const KindInfo& info(UsbErrorKind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds.back();
}

}  // namespace

UsbErrorKind usb_error_from_code(int code) {
    // Entries with code 0 are skipped, so an input code of 0 never maps to MalformedDescriptor and
    // yields Other.
    for (const KindInfo& k : kKinds)
        if (k.code != 0 && k.code == code) return k.kind;
    return UsbErrorKind::Other;
}

std::string_view usb_error_text(UsbErrorKind kind) { return info(kind).text; }

std::string describe_usb_error(std::string_view stage, UsbErrorKind kind) {
    std::string out(stage);
    out += ": ";
    const KindInfo& k = info(kind);
    // Disconnected covers Io, NoDevice, NotFound and Pipe, so all four give the same cable advice.
    switch (k.family) {
        case Family::AccessDenied:
            out +=
                "USB access was denied. The calculator driver may be missing or broken \u2014 use \"Fix Driver\" in "
                "the app to install the correct driver, then reconnect the calculator.";
            break;
        case Family::Busy:
            out +=
                "the calculator is in use by another application (for example TI Connect CE). Close it and try "
                "again.";
            break;
        case Family::TimedOut:
            out +=
                "the calculator did not respond in time. Make sure it is turned on and idle on the home screen "
                "(press [2nd] [quit]), then try again.";
            break;
        case Family::Disconnected:
            out += "the calculator was disconnected or stopped responding. Check the USB cable and try again.";
            break;
        case Family::Generic:
            // Only Generic kinds show the table text, e.g. "open: USB error: Overflow".
            out += "USB error: ";
            out += k.text;
            break;
    }
    return out;
}

}  // namespace corvane::usb
