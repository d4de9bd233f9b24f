// Driver management on Linux: the udev rule through the USB access kit, pkexec for the elevated copy.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/linux/pkexec_elevation.h"
#include "driver/linux/usb_access.h"
#include "usb/libusb_backend.h"

namespace corvane::driver {
namespace {

class SystemClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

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

}  // namespace

std::unique_ptr<DriverEnvironment> make_system_driver_environment(usb::UsbBackend& usb) {
    return std::make_unique<LinuxEnvironment>(usb);
}

int run_installer_mode(const std::vector<std::string>& arguments) {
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
}

}  // namespace corvane::driver
