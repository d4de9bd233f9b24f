#pragma once

// Driver management's commands: check_driver_status and fix_driver.

#include <memory>

#include "core/command_surface.h"
#include "driver/driver.h"

namespace corvane::driver {

inline constexpr std::string_view kDriverCheckFailed = "Driver check failed";
inline constexpr std::string_view kDriverInstallFailed = "Driver install task failed";

// Command check_driver_status: the check on a blocking worker; fails only when that worker does.
CommandResult check_driver_status(CommandContext& context, DriverEnvironment& environment);

// Command fix_driver: the setup on a blocking worker; the Ready status or the setup's sentence.
CommandResult fix_driver(CommandContext& context, DriverEnvironment& environment);

// Adds both commands to the table; they share `environment`.
void register_driver_commands(CommandTable& table, std::shared_ptr<DriverEnvironment> environment);

}  // namespace corvane::driver
