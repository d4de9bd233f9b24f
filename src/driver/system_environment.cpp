#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>

#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/platform_texts.h"
#include "usb/libusb_backend.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <unistd.h>

#include "driver/linux/pkexec_elevation.h"
#include "driver/linux/usb_access.h"
#endif
#if defined(_WIN32)
#include "driver/windows/shell_elevation.h"
#endif

namespace corvane::driver {
namespace {

class SystemClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

#if defined(__linux__)
class LinuxEnvironment final : public DriverEnvironment {
public:
    explicit LinuxEnvironment(usb::UsbBackend& usb)
        : kit_(usb, linux_backend::system_udev_setup()), elevation_(linux_backend::manual_setup_sentence()) {
        platform = Platform::Linux;
        kit = &kit_;
        elevation = &elevation_;
        clock = &clock_;
        paths = paths_.get();
    }

private:
    linux_backend::UsbAccessKit kit_;
    linux_backend::PkexecElevation elevation_;
    SystemClock clock_;
    std::unique_ptr<SystemPaths> paths_ = make_system_paths();
};
#elif !defined(_WIN32)
// No backend for this system: the check answers NotRequired.
class OtherEnvironment final : public DriverEnvironment {
public:
    OtherEnvironment() {
        platform = Platform::Other;
        clock = &clock_;
        paths = paths_.get();
    }

private:
    SystemClock clock_;
    std::unique_ptr<SystemPaths> paths_ = make_system_paths();
};
#endif

}  // namespace

std::filesystem::path running_program_path(std::string link_text,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (link_text.ends_with(kDeleted) && !exists(link_text)) {
        std::string original = link_text.substr(0, link_text.size() - kDeleted.size());
        if (exists(original)) return original;
    }
    return link_text;
}

std::unique_ptr<DriverEnvironment> make_system_driver_environment(usb::UsbBackend& usb) {
#if defined(__linux__)
    return std::make_unique<LinuxEnvironment>(usb);
#elif defined(_WIN32)
    return windows_backend::make_windows_environment(usb);
#else
    (void)usb;
    return std::make_unique<OtherEnvironment>();
#endif
}

int run_installer_mode(const std::vector<std::string>& arguments) {
#if defined(__linux__)
    // pkexec passes on the umask of whoever started us, which may let everyone write what we make. What the
    // setup makes gets its modes set explicitly all the same; this covers whatever else it creates.
    ::umask(022);
    if (auto allowed = installer_may_run(arguments, ::geteuid(), true); !allowed) {
        std::cout << allowed.error() << std::endl;
        return 1;
    }
    usb::LibusbBackend usb;
    linux_backend::UsbAccessKit kit(usb, linux_backend::system_udev_setup());
    return run_installer(kit, std::cout);
#elif defined(_WIN32)
    // Started through the shell, the elevated copy's output reaches nobody: its exit code carries the outcome.
    return windows_backend::run_windows_installer_mode(arguments);
#else
    if (auto allowed = installer_may_run(arguments, 0, false); !allowed) {
        std::cout << allowed.error() << std::endl;
        return 1;
    }
    std::cout << texts_for(Platform::Other).not_required << std::endl;
    return 1;
#endif
}

}  // namespace corvane::driver
