#pragma once

#include <filesystem>

#include "common/result.h"
#include "driver/driver_status.h"
#include "driver/environment.h"

namespace corvane::driver {

inline constexpr const char* kInstallerSwitch = "--corvane-install-winusb";
inline constexpr int kReturnChecks = 10;
inline constexpr std::chrono::seconds kReturnPause{1};

// Sets up the calculator's USB access through an elevated copy of the program, then waits for the
// calculator to come back usable. Answers the Ready status, or a sentence for the user. The elevated
// copy gets no argument but the switch and answers on its standard output: nothing is written to disk.
Result<DriverStatus> fix_driver(DriverEnvironment& environment);

}  // namespace corvane::driver
