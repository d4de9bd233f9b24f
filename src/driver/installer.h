#pragma once

// The installer mode's flow, in the elevated copy: find the calculator, set up its USB access with
// the kit, write the one-line outcome, answer the exit code.

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "driver/environment.h"

namespace corvane::driver {

// The outcome of the installation itself: success, or the sentence for the user.
Result<> install_calculator(DeviceKit& kit);

// Runs the installation, writes "OK\n" or the message and "\n" to `result_file` when given (handed to
// `owner_uid`), and answers 0 on success, 1 on failure. Writing errors are ignored.
int run_installer(DeviceKit& kit, const std::optional<std::filesystem::path>& result_file,
                  std::optional<unsigned> owner_uid);

}  // namespace corvane::driver
