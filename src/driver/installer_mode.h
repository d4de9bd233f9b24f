#pragma once

#include <optional>
#include <string>

namespace corvane::driver {

// The elevated second copy of the program, started with "--corvane-install-winusb [result file]":
// installs the calculator's USB driver and exits with 0 or 1.
int run_installer_mode(const std::optional<std::string>& result_file);

}  // namespace corvane::driver
