#pragma once

// Driver management: whether the calculator's USB access is usable, and its one-time setup through
// an elevated copy of the program. The command layer calls these; everything else in this folder is
// their inner working.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The running program's path: /proc/self/exe on Linux, GetModuleFileNameW on Windows (a file per
// platform: process_paths_posix.cpp, process_paths_windows.cpp).
std::unique_ptr<SystemPaths> make_system_paths();

// The path that /proc/self/exe's link text names. A program file replaced since it started (a rebuild,
// a package upgrade) reads "PATH (deleted)": then PATH, where a file of that name exists again.
std::filesystem::path running_program_path(std::string link_text,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

// The installer mode (the elevated copy), with the arguments after its switch: sets up the access,
// writes "OK" or the sentence of its failure on standard output, and answers the process's exit code,
// 0 or 1. It takes no arguments: given any, it only says so.
int run_installer_mode(const std::vector<std::string>& arguments);

}  // namespace corvane::driver
