#include <chrono>
#include <system_error>
#include <thread>

#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/platform_texts.h"
#include "driver/secure_files.h"
#include "usb/libusb_backend.h"

#if defined(__linux__)
#include "driver/linux/pkexec_elevation.h"
#include "driver/linux/usb_access.h"
#endif

namespace corvane::driver {
namespace {

class SystemClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

class ProcessPaths final : public SystemPaths {
public:
    Result<std::filesystem::path> executable() override {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message());
        return path;
    }
    Result<std::filesystem::path> temp_directory() override {
        std::error_code ec;
        auto path = std::filesystem::temp_directory_path(ec);
        if (ec) return fail(ec.message());
        return path;
    }
};

#if defined(__linux__)
class LinuxEnvironment final : public DriverEnvironment {
public:
    explicit LinuxEnvironment(usb::UsbBackend& usb) : kit_(usb, linux_backend::system_udev_setup()) {
        platform = Platform::Linux;
        kit = &kit_;
        elevation = &elevation_;
        clock = &clock_;
        paths = &paths_;
    }

private:
    linux_backend::UsbAccessKit kit_;
    linux_backend::PkexecElevation elevation_;
    SystemClock clock_;
    ProcessPaths paths_;
};
#else
// No backend for this system: the check answers NotRequired.
class OtherEnvironment final : public DriverEnvironment {
public:
    OtherEnvironment() {
        platform = Platform::Other;
        clock = &clock_;
        paths = &paths_;
    }

private:
    SystemClock clock_;
    ProcessPaths paths_;
};
#endif

}  // namespace

std::unique_ptr<SystemPaths> make_system_paths() { return std::make_unique<ProcessPaths>(); }

std::unique_ptr<DriverEnvironment> make_system_driver_environment(usb::UsbBackend& usb) {
#if defined(__linux__)
    return std::make_unique<LinuxEnvironment>(usb);
#else
    (void)usb;
    return std::make_unique<OtherEnvironment>();
#endif
}

int run_installer_mode(const std::optional<std::string>& result_file) {
    std::optional<std::filesystem::path> path;
    if (result_file) path = *result_file;
#if defined(__linux__)
    usb::LibusbBackend usb;
    linux_backend::UsbAccessKit kit(usb, linux_backend::system_udev_setup());
    return run_installer(kit, path, requesting_uid());
#else
    if (path) (void)write_result_file(*path, std::string(texts_for(Platform::Other).not_required) + "\n", std::nullopt);
    return 1;
#endif
}

}  // namespace corvane::driver
