/*
 * Decides the driver status from what the environment's kit reports. check_driver stops early with
 * NotRequired on Other platforms or without a kit. Otherwise it lists the calculators, picks one
 * with choose_for_check, tries one open through the kit and hands off to the Windows or Linux
 * decision. Every sentence comes from the platform's texts, so the decisions only choose among
 * them.
 */
#include "driver/check.h"

#include "driver/platform_texts.h"

namespace corvane::driver {
namespace {

DriverStatus status(DriverState::Kind kind, std::string_view platform, std::string_view detail) {
    return DriverStatus{DriverState{kind, {}}, std::string(platform), std::string(detail)};
}

}  // namespace

bool is_winusb(std::string_view driver) {
    constexpr std::string_view kWinusb = "winusb";
    // ASCII-only case folding over equal lengths: "WinUSB" matches, "winusb.sys" does not.
    if (driver.size() != kWinusb.size()) return false;
    for (std::size_t i = 0; i < driver.size(); ++i) {
        char c = driver[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kWinusb[i]) return false;
    }
    return true;
}

const DeviceEntry& choose_for_check(const std::vector<DeviceEntry>& entries) {
    for (const DeviceEntry& e : entries)
        if (e.driver && is_winusb(*e.driver)) return e;
    // The fallback to front() needs a non-empty list; check_driver gives one by answering NoDevice
    // first.
    return entries.front();
}

const DeviceEntry& choose_for_install(const std::vector<DeviceEntry>& entries) {
    for (const DeviceEntry& e : entries)
        if (!e.driver || !is_winusb(*e.driver)) return e;
    return entries.front();
}

DriverStatus decide_windows(const DeviceEntry& chosen, bool opened) {
    const PlatformTexts& t = texts_for(Platform::Windows);
    using Kind = DriverState::Kind;
    if (!chosen.driver) return status(Kind::WrongDriver, t.name, t.no_driver);
    if (is_winusb(*chosen.driver)) return status(Kind::Ready, t.name, opened ? t.ready : t.ready_not_opened);
    // The driver's name goes between the two text fragments, e.g. bound_to_before + "usbser" +
    // bound_to_after.
    std::string detail(t.bound_to_before);
    detail += *chosen.driver;
    detail += t.bound_to_after;
    return status(Kind::WrongDriver, t.name, detail);
}

DriverStatus decide_linux(OpenOutcome opened) {
    const PlatformTexts& t = texts_for(Platform::Linux);
    using Kind = DriverState::Kind;
    switch (opened) {
        case OpenOutcome::Opened: return status(Kind::Ready, t.name, t.ready);
        case OpenOutcome::AccessDenied: return status(Kind::WrongDriver, t.name, t.no_access);
        case OpenOutcome::Failed: break;
    }
    // A Failed open, unlike AccessDenied, still reports Ready, with the not-opened sentence.
    return status(Kind::Ready, t.name, t.ready_not_opened);
}

DriverStatus check_driver(DriverEnvironment& environment) {
    const PlatformTexts& t = texts_for(environment.platform);
    if (environment.platform == Platform::Other || environment.kit == nullptr)
        return status(DriverState::Kind::NotRequired, t.name, t.not_required);

    auto entries = environment.kit->list_calculators();
    // A failed listing becomes the Error state, whose message serves as both the state's error and
    // the detail, so the check itself never fails.
    if (!entries) return DriverStatus{DriverState::error_with(entries.error()), std::string(t.name), entries.error()};
    if (entries->empty()) return status(DriverState::Kind::NoDevice, t.name, kNoDeviceDetail);

    const DeviceEntry& chosen = choose_for_check(*entries);
    // The open is tried whatever the chosen entry's driver: it is what the Linux decision rests on,
    // and on Windows it picks the Ready sentence.
    OpenOutcome opened = environment.kit->try_open();
    if (environment.platform == Platform::Windows) return decide_windows(chosen, opened == OpenOutcome::Opened);
    return decide_linux(opened);
}

}  // namespace corvane::driver
