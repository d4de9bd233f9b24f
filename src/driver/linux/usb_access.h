#pragma once

// The Linux device kit: the calculators come from the USB bus (libusb in the program), the check is
// whether this user may open one, and the setup is a udev rule that gives the user at the seat access.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "driver/environment.h"
#include "usb/usb_device.h"

namespace corvane::driver::linux_backend {

// Runs udevadm with these arguments; success when it exits with 0.
using UdevadmRunner = std::function<Result<>(const std::vector<std::string>& arguments)>;

struct UdevSetup {
    std::filesystem::path rules_directory;  // where the setup writes its rule
    UdevadmRunner udevadm;
    // Where the Debian package installs the same rule; empty: nowhere. Where it is there, the setup writes
    // no copy of its own.
    std::filesystem::path packaged_rules_directory = {};
    // The folders from here down to rules_directory must belong to `owner` and be writable by it alone,
    // and none may be a symbolic link, or the setup writes nothing: udev runs what its rules name as root.
    // The system's: from / down, root's.
    std::filesystem::path checked_from = "/";
    uid_t owner = 0;
};

// Both numbered before the seat rules (73-seat-late.rules), which turn the uaccess tag into the access
// of the user at the seat. The package's rule has its name; the setup writes the same rule under a name
// of its own, so that it never shadows the package's (a rule in /etc/udev/rules.d replaces one of the
// same name in /usr/lib/udev/rules.d) and the package can tell it apart and remove it.
inline constexpr const char* kPackagedRuleFileName = "70-corvane-ti84ce.rules";
inline constexpr const char* kLocalRuleFileName = "71-corvane-ti84ce-local.rules";

// packaging/linux/70-corvane-ti84ce.rules, compiled in.
std::string udev_rule_text();
// What the setup writes: the same rule after a line that marks it as written by the setup (generated
// from packaging/linux/71-corvane-ti84ce-local.rules.in), compiled in.
std::string local_udev_rule_text();

// Whether the package's copy of the rule is in place (a regular file under its name).
bool packaged_rule_present(const UdevSetup& setup);

// The sentence for a copy of the program that may not ask for administrator rights (see
// PkexecElevation): install the package, or write the rule by hand with the one command it names.
std::string manual_setup_sentence();

// Unless the package's rule is in place: checks the rules folder and the folders above it (making those
// missing, mode 0755), then writes the setup's rule there (mode 0644, atomically, and only if its
// content differs). Then reloads the rules and re-triggers the calculator. Answers 0, or Exists when a
// rule was already in place; a failure is the sentence for the user.
Result<int> install_udev_rule(const UdevSetup& setup);

// The system's own: /etc/udev/rules.d, checked from / down and root's (the package's rule in
// /usr/lib/udev/rules.d), and udevadm found in the usual places.
UdevSetup system_udev_setup();

class UsbAccessKit final : public DeviceKit {
public:
    UsbAccessKit(usb::UsbBackend& usb, UdevSetup setup) : usb_(usb), setup_(std::move(setup)) {}
    Result<std::vector<DeviceEntry>> list_calculators() override;
    OpenOutcome try_open() override;
    Result<int> install(const DeviceEntry& entry) override;

private:
    usb::UsbBackend& usb_;
    UdevSetup setup_;
};

}  // namespace corvane::driver::linux_backend
