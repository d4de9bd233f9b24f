#pragma once

// The Windows device kit: libwdi (libwdi.dll beside the program, loaded on first use) lists the USB devices
// with the driver bound to each, prepares a WinUSB driver package for the calculator and installs it; libusb
// (through WinUSB) tries the open.

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "driver/environment.h"
#include "usb/usb_device.h"

namespace corvane::driver::windows_backend {

class LibwdiKit final : public DeviceKit {
  public:
    explicit LibwdiKit(usb::UsbBackend& usb) : usb_(usb) {}
    // libwdi's listing of every device that is not a hub, with names trimmed; the calculators kept in
    // listing order. libwdi's "no device" is the empty list.
    Result<std::vector<DeviceEntry>> list_calculators() override;
    OpenOutcome try_open() override;
    // Finds `entry` again in a fresh listing, prepares the WinUSB package (generated.inf, libwdi's defaults:
    // a catalog signed with a certificate made on this computer) in a new folder that only the
    // administrators and the system may write, installs it (waiting up to 120 s for a pending
    // installation), and removes the folder. Answers libwdi's code.
    Result<int> install(const DeviceEntry& entry) override;

  private:
    usb::UsbBackend& usb_;
};

// Only the preparation, into `folder` (which must exist): libwdi's code. For trying libwdi where no
// driver can be installed.
Result<int> prepare_winusb_package(const DeviceEntry& entry, const std::filesystem::path& folder);

}  // namespace corvane::driver::windows_backend
