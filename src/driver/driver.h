#pragma once

// Driver management: whether the calculator's USB access is usable, and its one-time setup through
// an elevated copy of the program. The command layer calls these; everything else in this folder is
// their inner working.

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "driver/driver_status.h"
#include "driver/environment.h"
#include "usb/usb_device.h"

namespace corvane::driver {

// The check: never fails; a failed listing is the Error state. Blocking (USB listing and one open).
DriverStatus check_driver(DriverEnvironment& environment);

// The setup: the Ready status, or a sentence for the user. Blocking, for as long as the administrator
// prompt is open and then up to about ten seconds.
Result<DriverStatus> fix_driver(DriverEnvironment& environment);

// The system's backends: on Linux the calculator on `usb`, pkexec, udev; elsewhere an environment
// whose check answers NotRequired. `usb` must outlive the environment.
std::unique_ptr<DriverEnvironment> make_system_driver_environment(usb::UsbBackend& usb);

// The running program's path (/proc/self/exe) and the system's temporary directory.
std::unique_ptr<SystemPaths> make_system_paths();

// The installer mode (the elevated copy): sets up the access, writes the result file if given, and
// answers the process's exit code, 0 or 1.
int run_installer_mode(const std::optional<std::string>& result_file);

}  // namespace corvane::driver
