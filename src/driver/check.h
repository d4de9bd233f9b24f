#pragma once

// The driver check, and the pure decisions it is made of.

#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_status.h"
#include "driver/environment.h"

namespace corvane::driver {

// "winusb" without regard to ASCII case, over the whole length.
bool is_winusb(std::string_view driver);

// The entry the check looks at: the first bound to WinUSB, else the first. `entries` is not empty.
const DeviceEntry& choose_for_check(const std::vector<DeviceEntry>& entries);
// The entry the installer works on: the first not bound to WinUSB, else the first. Not empty either.
const DeviceEntry& choose_for_install(const std::vector<DeviceEntry>& entries);

// Windows: the chosen entry's driver decides; the open only picks between the two Ready sentences.
DriverStatus decide_windows(const DeviceEntry& chosen, bool opened);
// Linux: whether this user could open the calculator decides.
DriverStatus decide_linux(OpenOutcome opened);

DriverStatus check_driver(DriverEnvironment& environment);

}  // namespace corvane::driver
