#pragma once

// The calculators on a USB bus, listed and opened through the USB library as any device kit that reaches
// them that way does (the Linux kit on libusb, the demo's on its simulated bus).

#include <vector>

#include "common/result.h"
#include "driver/environment.h"
#include "usb/usb_device.h"

namespace corvane::driver {

// The calculators (0451:E008) on `usb` in listing order, with no driver name (the access to the device
// decides); no bus at all is the empty list. A failure is "USB device enumeration failed: {name}".
Result<std::vector<DeviceEntry>> list_calculators_on(usb::UsbBackend& usb);

// Opens the first calculator on `usb` once and closes it again at once.
OpenOutcome try_opening_calculator_on(usb::UsbBackend& usb);

}  // namespace corvane::driver
