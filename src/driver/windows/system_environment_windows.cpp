// Driver management on Windows: libwdi's WinUSB package, the shell's "runas" for the elevated copy.
#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/windows/shell_elevation.h"

namespace corvane::driver {

std::unique_ptr<DriverEnvironment> make_system_driver_environment(usb::UsbBackend& usb) {
    return windows_backend::make_windows_environment(usb);
}

// Started through the shell, the elevated copy's output reaches nobody: its exit code carries the outcome.
int run_installer_mode(const std::vector<std::string>& arguments) {
    return windows_backend::run_windows_installer_mode(arguments);
}

}  // namespace corvane::driver
