/*
 * Turns a BulkOutcome into a byte count or an error.
 */
#include "usb/usb_device.h"

namespace corvane::usb {

UsbResult<std::size_t> bulk_result(const BulkOutcome& outcome) {
    if (!outcome.error) return outcome.moved;
    UsbErrorKind kind = *outcome.error;
    // A time-out after 512 bytes yields 512, while a time-out with 0 bytes yields the error.
    if ((kind == UsbErrorKind::Timeout || kind == UsbErrorKind::Interrupted) && outcome.moved > 0)
        return outcome.moved;
    return std::unexpected(kind);
}

}  // namespace corvane::usb
