#pragma once

#include "usb/usb_device.h"

namespace corvane::usb {

// The real USB bus through libusb 1.0. All instances share one process-wide libusb context, created
// on first use and kept for the life of the process.
class LibusbBackend final : public UsbBackend {
public:
    UsbResult<std::vector<std::shared_ptr<Device>>> devices() override;
};

}  // namespace corvane::usb
