/*
 * Lists and probes the calculators on a USB backend, for device kits that reach them through the
 * USB library. Both functions use the same vendor and product filter: the listing reports each
 * match without a driver name, and the probe opens only the first match and sorts the result into
 * Opened, AccessDenied or Failed.
 */
#include "driver/bus_access.h"

#include "driver/kit_result.h"

namespace corvane::driver {
namespace {

bool is_calculator(usb::Device& device) {
    auto descriptor = device.device_descriptor();
    return descriptor && descriptor->vendor_id == kCalculatorVendorId &&
           descriptor->product_id == kCalculatorProductId;
}

}  // namespace

Result<std::vector<DeviceEntry>> list_calculators_on(usb::UsbBackend& usb) {
    auto devices = usb.devices();
    if (!devices) {
        // NoDevice from the listing means there is no bus at all, which counts as an empty list
        // and not as a failure.
        if (devices.error() == usb::UsbErrorKind::NoDevice) return std::vector<DeviceEntry>{};
        return fail(enumeration_failure(kit_code_for(devices.error())));
    }
    std::vector<DeviceEntry> out;
    for (const auto& device : *devices)
        if (is_calculator(*device)) out.push_back(DeviceEntry{});  // no driver name: access decides here
    return out;
}

OpenOutcome try_opening_calculator_on(usb::UsbBackend& usb) {
    auto devices = usb.devices();
    if (!devices) return OpenOutcome::Failed;
    for (const auto& device : *devices) {
        if (!is_calculator(*device)) continue;
        auto handle = device->open();  // closed again as it goes out of scope
        if (handle) return OpenOutcome::Opened;
        // Only the first calculator is tried; only an Access error counts as AccessDenied, and any
        // other error is Failed.
        return handle.error() == usb::UsbErrorKind::Access ? OpenOutcome::AccessDenied : OpenOutcome::Failed;
    }
    return OpenOutcome::Failed;  // gone since the listing
}

}  // namespace corvane::driver
