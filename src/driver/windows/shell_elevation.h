#pragma once

// Elevation on Windows: the shell's "runas" verb starts our own program with administrator rights after
// the system's consent prompt; we wait for it and read its exit code, which is all that comes back.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/environment.h"

namespace corvane::driver::windows_backend {

class ShellElevation final : public Elevation {
  public:
    Result<> check_program(const std::filesystem::path& program) override;
    // ShellExecuteExW with "runas", hidden, waiting without a time limit. The outcome's sentence comes
    // from the exit code's table (installer_exit_codes.h); declining the prompt is ERROR_CANCELLED.
    std::expected<InstallerRun, LaunchError> run_elevated(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments) override;
};

// Builds the system's environment for driver management: libwdi, libusb on `usb`, the shell's elevation.
std::unique_ptr<DriverEnvironment> make_windows_environment(usb::UsbBackend& usb);

// The installer mode in the elevated copy: refuses any argument, installs WinUSB for the calculator and
// answers the exit code of installer_exit_codes.h (the sentence also goes to standard output, which
// nobody reads when the shell started us, but a person who ran it by hand does).
int run_windows_installer_mode(const std::vector<std::string>& arguments);

}  // namespace corvane::driver::windows_backend
