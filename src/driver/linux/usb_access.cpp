#include "driver/linux/usb_access.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <span>

#include "driver/kit_result.h"
#include "driver/linux/process.h"
#include "driver/linux/root_folder.h"

namespace corvane::driver::linux_backend {

std::span<const unsigned char> udev_rule_bytes();  // generated from packaging/linux/70-corvane-ti84ce.rules

namespace {

bool is_calculator(usb::Device& device) {
    auto descriptor = device.device_descriptor();
    return descriptor && descriptor->vendor_id == kCalculatorVendorId &&
           descriptor->product_id == kCalculatorProductId;
}

// The rule could be written, but udev did not take it: access comes with the next plug-in.
constexpr const char* kReplugNeeded =
    "USB access was set up, but the system could not apply it right away. Unplug and re-plug the calculator, then "
    "check again.";

// A folder of udev's rules that others than root could have changed.
std::string refusal(const std::string& reason) {
    return "The USB access rule was not written: " + reason +
           ". udev runs what its rules name as root, so the folders of its rules must belong to root, be "
           "writable by root alone and not be symbolic links.";
}

constexpr const char* kSystemRulesDirectory = "/etc/udev/rules.d";
constexpr const char* kPackagedRulesDirectory = "/usr/lib/udev/rules.d";

// The rule's one line (the file's others are comments).
std::string rule_line() {
    const std::string text = udev_rule_text();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line.front() != '#') return line;
        at = end + 1;
    }
    return {};
}

Result<> run_udevadm(const std::vector<std::string>& arguments) {
    auto udevadm = find_program({"/usr/bin/udevadm", "/bin/udevadm", "/usr/sbin/udevadm", "/sbin/udevadm"});
    if (!udevadm) return fail("udevadm was not found");
    auto run = run_program(*udevadm, arguments);
    if (!run) return fail(udevadm->string() + ": " + std::strerror(run.error()));
    if (run->exit_code != 0) return fail("udevadm exited with code " + std::to_string(run->exit_code));
    return {};
}

}  // namespace

std::string udev_rule_text() {
    auto bytes = udev_rule_bytes();
    return std::string(bytes.begin(), bytes.end());
}

bool packaged_rule_present(const UdevSetup& setup) {
    if (setup.packaged_rules_directory.empty()) return false;
    struct stat st {};
    return ::stat((setup.packaged_rules_directory / kRuleFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string manual_setup_sentence() {
    const std::filesystem::path rule = std::filesystem::path(kSystemRulesDirectory) / kRuleFileName;
    return std::string("This copy of Corvane cannot set up USB access by itself, because its program file could be "
                       "changed by someone other than the administrator. Install the Corvane package, or set up the "
                       "access by hand with this command in a terminal, then unplug and re-plug the calculator: "
                       "echo '") +
           rule_line() + "' | sudo tee " + rule.string();
}

Result<int> install_udev_rule(const UdevSetup& setup) {
    const std::filesystem::path rule = setup.rules_directory / kRuleFileName;
    const std::string text = udev_rule_text();
    int code = kKitSuccess;
    if (packaged_rule_present(setup)) {
        // Installed with the package: a copy in the rules directory would only shadow the package's
        // own (and outlive its removal). udev may just not have applied it yet.
        code = kKitExists;
    } else {
        auto folder = open_owned_folder(setup.checked_from, setup.rules_directory, setup.owner);
        if (!folder) {
            if (folder.error().unsafe) return fail(refusal(folder.error().text));
            return fail("Failed to write the USB access rule " + rule.string() + ": " + folder.error().text);
        }
        if (read_file_in(*folder, kRuleFileName) == text) {
            code = kKitExists;
        } else if (auto written = replace_file_in(*folder, kRuleFileName, text, 0644); !written) {
            return fail("Failed to write the USB access rule " + rule.string() + ": " + written.error());
        }
    }
    // Even a rule already in place may not have reached the device yet (written, then udev not reloaded).
    if (!setup.udevadm) return fail(kReplugNeeded);
    if (!setup.udevadm({"control", "--reload-rules"})) return fail(kReplugNeeded);
    if (!setup.udevadm({"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=0451",
                        "--attr-match=idProduct=e008"}))
        return fail(kReplugNeeded);
    return code;
}

UdevSetup system_udev_setup() { return UdevSetup{kSystemRulesDirectory, run_udevadm, kPackagedRulesDirectory}; }

Result<std::vector<DeviceEntry>> UsbAccessKit::list_calculators() {
    auto devices = usb_.devices();
    if (!devices) {
        if (devices.error() == usb::UsbErrorKind::NoDevice) return std::vector<DeviceEntry>{};
        return fail(enumeration_failure(kit_code_for(devices.error())));
    }
    std::vector<DeviceEntry> out;
    for (const auto& device : *devices)
        if (is_calculator(*device)) out.push_back(DeviceEntry{});  // no driver name: access decides here
    return out;
}

OpenOutcome UsbAccessKit::try_open() {
    auto devices = usb_.devices();
    if (!devices) return OpenOutcome::Failed;
    for (const auto& device : *devices) {
        if (!is_calculator(*device)) continue;
        auto handle = device->open();  // closed again as it goes out of scope
        if (handle) return OpenOutcome::Opened;
        return handle.error() == usb::UsbErrorKind::Access ? OpenOutcome::AccessDenied : OpenOutcome::Failed;
    }
    return OpenOutcome::Failed;  // gone since the listing
}

Result<int> UsbAccessKit::install(const DeviceEntry&) { return install_udev_rule(setup_); }

}  // namespace corvane::driver::linux_backend
