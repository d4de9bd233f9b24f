#include "driver/driver_commands.h"

#include "core/runtime.h"
#include "driver/check.h"
#include "usb/connection.h"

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

namespace {

// One calculator's USB access, from what opening it gave: the decision the driver check makes for the
// first calculator, made for each.
DriverState access_of(Platform platform, const usb::UsbResult<std::unique_ptr<usb::DeviceHandle>>& opened) {
    using Kind = DriverState::Kind;
    if (platform == Platform::Other) return {Kind::NotRequired, {}};
    if (opened) return {Kind::Ready, {}};
    const usb::UsbErrorKind error = opened.error();
    if (platform == Platform::Linux)
        return decide_linux(error == usb::UsbErrorKind::Access ? OpenOutcome::AccessDenied : OpenOutcome::Failed).state;
    // Windows: libusb opens only a calculator bound to WinUSB; one bound to another driver is refused.
    const bool wrong = error == usb::UsbErrorKind::Access || error == usb::UsbErrorKind::NotSupported ||
                       error == usb::UsbErrorKind::NotFound;
    return {wrong ? Kind::WrongDriver : Kind::Ready, {}};
}

Json state_json(const DriverState& state) {
    if (state.kind == DriverState::Kind::Error) return Json{{"Error", state.error}};
    return std::string(state_name(state.kind));
}

}  // namespace

CommandResult list_calculators(CommandContext& context, usb::UsbBackend& usb, DriverEnvironment& environment) {
    const Platform platform = environment.platform;
    auto listed = context.runtime.run_blocking<Json>(usb::kUsbTaskFailed, [&usb, platform]() -> Result<Json> {
        auto calculators = usb::find_calculators(usb);
        if (!calculators) return std::unexpected(calculators.error());
        Json out = Json::array();
        for (const auto& calculator : *calculators) {
            DriverState access = access_of(platform, calculator->open());  // the handle closes at once
            Json identity(nullptr);
            if (access.kind != DriverState::Kind::WrongDriver) {
                if (auto connection = usb::open_connection(*calculator)) {
                    if (auto id = usb::read_calculator_id(*connection)) identity = *id;
                }
            }
            Json entry = Json::object();
            entry["device"] = usb::device_id(*calculator);
            entry["calculator_id"] = std::move(identity);
            entry["model"] = "TI-84 Plus CE";
            entry["usb_access"] = state_json(access);
            out.push_back(std::move(entry));
        }
        return out;
    });
    if (!listed) return fail(listed.error());
    return std::move(*listed);
}

void register_driver_commands(CommandTable& table, std::shared_ptr<DriverEnvironment> environment, usb::UsbBackend& usb) {
    table.add("check_driver_status",
              [environment](CommandContext& c) { return check_driver_status(c, *environment); });
    table.add("fix_driver", [environment](CommandContext& c) { return fix_driver(c, *environment); });
    table.add("list_calculators",
              [environment, &usb](CommandContext& c) { return list_calculators(c, usb, *environment); });
}

}  // namespace corvane::driver
