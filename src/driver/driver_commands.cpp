/*
 * Command handlers for the driver check, the driver setup and the calculator listing, each run
 * through the runtime's run_blocking with its own failure constant. The listing opens each
 * calculator once to sort its access, then reads its identity. An IdentityCache keyed by device id
 * and bus address lets a calculator read before skip that read. After a successful listing, the
 * cache holds just the identities of that listing. register_driver_commands binds the handlers to
 * command names, and they share one environment.
 */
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
    // Order matters: Other is NotRequired whatever the open gave, and a successful open is Ready
    // before any error is looked at.
    if (platform == Platform::Other) return {Kind::NotRequired, {}};
    if (opened) return {Kind::Ready, {}};
    const usb::UsbErrorKind error = opened.error();
    if (platform == Platform::Linux)
        return decide_linux(error == usb::UsbErrorKind::Access ? OpenOutcome::AccessDenied : OpenOutcome::Failed).state;
    // Windows: libusb opens only a calculator bound to WinUSB; one bound to another driver is refused.
    const bool wrong = error == usb::UsbErrorKind::Access || error == usb::UsbErrorKind::NotSupported ||
                       error == usb::UsbErrorKind::NotFound;
    // Any other open error on Windows still counts as Ready.
    return {wrong ? Kind::WrongDriver : Kind::Ready, {}};
}

Json state_json(const DriverState& state) {
    // The Error kind renders as {"Error": message}, and every other kind as its bare name.
    if (state.kind == DriverState::Kind::Error) return Json{{"Error", state.error}};
    return std::string(state_name(state.kind));
}

}  // namespace

std::string IdentityCache::key(usb::Device& device) {
    // The key joins the device id and the bus address, e.g. id + "@5", so the same id at a new
    // address is a new key and is read again.
    return usb::device_id(device) + "@" + std::to_string(device.device_address());
}

std::optional<std::string> IdentityCache::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = identities_.find(key);
    return it == identities_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void IdentityCache::keep_only(std::map<std::string, std::string> seen) {
    std::lock_guard lock(mutex_);
    // Replaces the whole map, so any key missing from `seen` is dropped.
    identities_ = std::move(seen);
}

CommandResult list_calculators(CommandContext& context, usb::UsbBackend& usb, DriverEnvironment& environment,
                               IdentityCache& cache) {
    const Platform platform = environment.platform;
    auto listed = context.runtime.run_blocking<Json>(usb::kUsbTaskFailed, [&usb, platform, &cache]() -> Result<Json> {
        auto calculators = usb::find_calculators(usb);
        if (!calculators) return std::unexpected(calculators.error());
        Json out = Json::array();
        std::map<std::string, std::string> seen;
        for (const auto& calculator : *calculators) {
            DriverState access = access_of(platform, calculator->open());  // the handle closes at once
            Json identity(nullptr);
            const std::string key = IdentityCache::key(*calculator);
            // A cached identity is used without a connection, even when the access is now
            // WrongDriver. It is copied into `seen` so that it survives keep_only.
            if (auto known = cache.find(key)) {
                identity = *known;
                seen[key] = *known;
            } else if (access.kind != DriverState::Kind::WrongDriver) {
                if (auto connection = usb::open_connection(*calculator)) {
                    if (auto id = usb::read_calculator_id(*connection)) {
                        identity = *id;
                        seen[key] = *id;
                    }
                }
            }
            Json entry = Json::object();
            entry["device"] = usb::device_id(*calculator);
            entry["calculator_id"] = std::move(identity);
            entry["model"] = "TI-84 Plus CE";
            entry["usb_access"] = state_json(access);
            out.push_back(std::move(entry));
        }
        cache.keep_only(std::move(seen));  // what is gone is forgotten
        return out;
    });
    if (!listed) return fail(listed.error());
    return std::move(*listed);
}

CommandResult list_calculators(CommandContext& context, usb::UsbBackend& usb, DriverEnvironment& environment) {
    IdentityCache none;
    // A throwaway cache, so this overload reads every calculator's identity each time.
    return list_calculators(context, usb, environment, none);
}

void register_driver_commands(CommandTable& table, std::shared_ptr<DriverEnvironment> environment, usb::UsbBackend& usb) {
    table.add("check_driver_status",
              [environment](CommandContext& c) { return check_driver_status(c, *environment); });
    table.add("fix_driver", [environment](CommandContext& c) { return fix_driver(c, *environment); });
    // One cache is made here and captured by the listing command, so identities carry over between
    // calls. `usb` is captured by reference and must outlive the table's commands.
    auto identities = std::make_shared<IdentityCache>();
    table.add("list_calculators", [environment, &usb, identities](CommandContext& c) {
        return list_calculators(c, usb, *environment, *identities);
    });
}

}  // namespace corvane::driver
