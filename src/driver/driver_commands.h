#pragma once

// Driver management's commands: check_driver_status, fix_driver, and list_calculators (every calculator
// with its USB access).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_surface.h"
#include "driver/driver.h"
#include "usb/usb_device.h"

namespace corvane::driver {

inline constexpr std::string_view kDriverCheckFailed = "Driver check failed";
inline constexpr std::string_view kDriverInstallFailed = "Driver install task failed";

// Command check_driver_status: the check on a blocking worker; fails only when that worker does.
CommandResult check_driver_status(CommandContext& context, DriverEnvironment& environment);

// Command fix_driver: the setup on a blocking worker; the Ready status or the setup's sentence.
CommandResult fix_driver(CommandContext& context, DriverEnvironment& environment);

// Command list_calculators: every TI-84 Plus CE on `usb`, in the bus's order, as
// [{"device", "calculator_id", "model", "usb_access"}]: its id (its place on the bus), its identity (null
// while it cannot be opened), and its USB access as the platform's check decides it for that calculator
// alone ("Ready", "WrongDriver", "NotRequired").
CommandResult list_calculators(CommandContext& context, usb::UsbBackend& usb, DriverEnvironment& environment);

// The identities list_calculators read, by place and USB address: the page asks for the list every few
// seconds, and opening thirty calculators each time to ask them who they are would cost as much as it
// tells. A calculator plugged in again gets a new address from the system, so it is asked afresh; one no
// longer listed is forgotten.
class IdentityCache {
public:
    static std::string key(usb::Device& device);
    std::optional<std::string> find(const std::string& key) const;
    void keep_only(std::map<std::string, std::string> seen);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> identities_;
};
CommandResult list_calculators(CommandContext& context, usb::UsbBackend& usb, DriverEnvironment& environment,
                               IdentityCache& cache);

// Adds the commands to the table; they share `environment`, and list_calculators looks on `usb`.
void register_driver_commands(CommandTable& table, std::shared_ptr<DriverEnvironment> environment, usb::UsbBackend& usb);

}  // namespace corvane::driver
