#include "driver/driver_commands.h"

#include "core/runtime.h"

namespace corvane::driver {

CommandResult check_driver_status(CommandContext& context, DriverEnvironment& environment) {
    auto status = context.runtime.run_blocking<DriverStatus>(
        kDriverCheckFailed, [&environment]() -> Result<DriverStatus> { return check_driver(environment); });
    if (!status) return fail(status.error());
    return status->to_json();
}

CommandResult fix_driver(CommandContext& context, DriverEnvironment& environment) {
    auto status = context.runtime.run_blocking<DriverStatus>(
        kDriverInstallFailed, [&environment]() -> Result<DriverStatus> { return fix_driver(environment); });
    if (!status) return fail(status.error());
    return status->to_json();
}

void register_driver_commands(CommandTable& table, std::shared_ptr<DriverEnvironment> environment) {
    table.add("check_driver_status",
              [environment](CommandContext& c) { return check_driver_status(c, *environment); });
    table.add("fix_driver", [environment](CommandContext& c) { return fix_driver(c, *environment); });
}

}  // namespace corvane::driver
