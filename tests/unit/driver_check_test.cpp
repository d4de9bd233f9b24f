// The driver check's data and decisions: the status record, the kit's result codes, the Windows
// parameter quoting, and check_driver on both platforms through a fake kit.

#include <gtest/gtest.h>

#include "driver/check.h"
#include "driver/driver.h"
#include "driver/kit_result.h"
#include "driver/quote_parameters.h"
#include "unit/driver_fakes.h"

namespace corvane::driver {
namespace {

using testing::FakeClock;
using testing::FakeKit;
using Kind = DriverState::Kind;

TEST(DriverStatusJson, MembersInOrderAndTheErrorObject) {
    // The error text appears twice: once inside the state and once as the detail.
    DriverStatus failed{DriverState::error_with("USB device enumeration failed: Access"), "windows",
                        "USB device enumeration failed: Access"};
    // The dump fixes the member order as state, platform, detail, and shows that an error state is
    // an object keyed "Error".
    EXPECT_EQ(failed.to_json().dump(),
              R"({"state":{"Error":"USB device enumeration failed: Access"},"platform":"windows",)"
              R"("detail":"USB device enumeration failed: Access"})");
    // Each kind other than an error serialises as a plain string holding its name.
    for (auto [kind, name] : {std::pair{Kind::Ready, "Ready"}, {Kind::WrongDriver, "WrongDriver"},
                              {Kind::NoDevice, "NoDevice"}, {Kind::NotRequired, "NotRequired"}}) {
        DriverStatus s{DriverState{kind, {}}, "linux", "d"};
        EXPECT_EQ(s.to_json().dump(), std::string(R"({"state":")") + name + R"(","platform":"linux","detail":"d"})");
    }
}

TEST(KitResultCodes, NamesAndInstallerMessages) {
    const std::string busy =
        "Another driver installation is already in progress. Wait for it to finish (or reboot), then try again.";
    const std::string gone = "The calculator is no longer connected. Plug it back in and try again.";
    const std::string signature =
        "Windows rejected the generated driver signature. Your system policy may forbid locally-signed drivers; "
        "install the WinUSB driver manually with Zadig (https://zadig.akeo.ie/) or contact support.";
    // One row per kit code: its name, plus the installer's message, or none when the code counts
    // as success.
    struct Case {
        int code;
        std::string name;
        std::optional<std::string> message;  // nullopt: success
    };
    // Several codes share a message: NoDevice and NotFound; Busy and PendingInstallation;
    // CatMissing and Unsigned. Exists is treated as success, as 0 is. -99 is named Other, while
    // codes outside the table, such as -20 and 7, become Unknown(n).
    const Case cases[] = {
        {0, "Success", std::nullopt},
        {-1, "Io", "Driver installation failed: Io."},
        {-2, "InvalidParam", "Driver installation failed: InvalidParam."},
        {-3, "Access", "Driver installation failed: Access."},
        {-4, "NoDevice", gone},
        {-5, "NotFound", gone},
        {-6, "Busy", busy},
        {-7, "Timeout", "Driver installation timed out. Unplug and re-plug the calculator, then try again."},
        {-8, "Overflow", "Driver installation failed: Overflow."},
        {-9, "PendingInstallation", busy},
        {-10, "Interrupted", "Driver installation failed: Interrupted."},
        {-11, "Resource", "Driver installation failed: Resource."},
        {-12, "NotSupported", "Driver installation failed: NotSupported."},
        {-13, "Exists", std::nullopt},
        {-14, "UserCancel", "Driver installation was cancelled."},
        {-15, "NeedsAdmin",
         "Driver installation needs administrator permission. Please try again and choose \"Yes\" on the Windows "
         "security prompt."},
        {-16, "Wow64", "Driver installation failed: Wow64."},
        {-17, "InfSyntax", "Driver installation failed: InfSyntax."},
        {-18, "CatMissing", signature},
        {-19, "Unsigned", signature},
        {-99, "Other", "Driver installation failed: Other."},
        {-20, "Unknown(-20)", "Driver installation failed: Unknown(-20)."},
        {7, "Unknown(7)", "Driver installation failed: Unknown(7)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(kit_code_name(c.code), c.name);
        // installation_outcome returns either an empty success or the message meant for the user.
        Result<> outcome = installation_outcome(c.code);
        if (c.message) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), *c.message);
        } else {
            EXPECT_TRUE(outcome);
        }
    }
    // enumeration_failure puts a fixed prefix before the kit's name for the code.
    EXPECT_EQ(enumeration_failure(-3), "USB device enumeration failed: Access");
    // libusb's kinds take the kit's names where the two agree.
    EXPECT_EQ(enumeration_failure(kit_code_for(usb::UsbErrorKind::Access)), "USB device enumeration failed: Access");
    EXPECT_EQ(enumeration_failure(kit_code_for(usb::UsbErrorKind::NoMem)), "USB device enumeration failed: Resource");
    EXPECT_EQ(enumeration_failure(kit_code_for(usb::UsbErrorKind::Pipe)), "USB device enumeration failed: Io");
}

TEST(QuoteParameters, WindowsParameterText) {
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    // Each argument is preceded by one space, so an empty list gives an empty text. An argument
    // that is empty or holds a blank, tab or quote is wrapped in quotes, with every backslash
    // doubled and every quote escaped. Other arguments pass through unchanged.
    const Case cases[] = {
        {{}, ""},
        {{"--corvane-install-winusb", R"(C:\Temp\corvane_winusb\install_result.txt)"},
         R"( --corvane-install-winusb C:\Temp\corvane_winusb\install_result.txt)"},
        {{R"(C:\Users\Ann Lee\AppData\Local\Temp\corvane_winusb\install_result.txt)"},
         R"( "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\corvane_winusb\\install_result.txt")"},
        {{""}, R"( "")"},
        {{"a", "", "b"}, R"( a "" b)"},
        {{"tab\there"}, " \"tab\there\""},
        {{R"(say "hi")"}, R"( "say \"hi\"")"},
        {{R"(quote"only)"}, R"( "quote\"only")"},
        {{R"(trailing\ )"}, R"( "trailing\\ ")"},
        {{R"(back\\slashes\)"}, R"( back\\slashes\)"},  // no blank, tab or quote: unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(quote_parameters(c.arguments), c.text);
}

// Builds an entry with only its driver set; nullopt stands for a device with no bound driver.
DeviceEntry entry(std::optional<std::string> driver) {
    DeviceEntry e;
    e.driver = std::move(driver);
    return e;
}

// One row of a decision table: what the fake kit lists, how opening turns out, and the expected
// kind and detail.
struct CheckCase {
    const char* name;
    Result<std::vector<DeviceEntry>> entries;
    OpenOutcome open;
    Kind kind;
    std::string detail;
};

// Each case gets a fresh clock and kit, so the open count never carries over from one row to the
// next.
void run_check_cases(Platform platform, const std::vector<CheckCase>& cases, const char* platform_name) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeKit kit(clock);
        kit.before = {c.entries, c.open};
        DriverEnvironment environment;
        environment.platform = platform;
        environment.kit = &kit;
        DriverStatus status = check_driver(environment);
        EXPECT_EQ(status.state.kind, c.kind);
        EXPECT_EQ(status.platform, platform_name);
        EXPECT_EQ(status.detail, c.detail);
        // For an error, the same text is expected in the state and in the detail.
        if (c.kind == Kind::Error) {
            EXPECT_EQ(status.state.error, c.detail);
        }
        // The open is tried exactly when there is a calculator, whatever its driver.
        EXPECT_EQ(kit.opens, c.entries && !c.entries->empty() ? 1 : 0);
    }
}

TEST(CheckDriver, WindowsDecisionTable) {
    const std::string ready = "WinUSB driver is active and the calculator is accessible.";
    const std::string busy =
        "WinUSB driver is installed, but the calculator could not be opened right now \u2014 it may be in use by "
        "another application.";
    const std::string none =
        "TI-84 CE detected, but no working driver is installed. A one-time WinUSB driver setup is required.";
    // The detail quotes the driver name as listed, keeping its case.
    auto bound = [](const std::string& n) {
        return "TI-84 CE detected, but it is bound to the '" + n +
               "' driver, which blocks file transfers. A one-time WinUSB driver setup is required.";
    };
    using V = std::vector<DeviceEntry>;
    // The rows show that the name is compared with winusb ignoring case and over its whole length.
    // A winusb entry anywhere in the list gives Ready, and a winusb device that will not open
    // still counts as Ready, with the busy detail. Without winusb, the first entry's driver picks
    // the message, whatever the open outcome.
    run_check_cases(Platform::Windows,
                    {
                        {"no calculator", V{}, OpenOutcome::Failed, Kind::NoDevice,
                         "No TI-84 CE detected. Please connect your calculator via USB."},
                        {"listing failed", fail("USB device enumeration failed: Access"), OpenOutcome::Failed,
                         Kind::Error, "USB device enumeration failed: Access"},
                        {"no driver, opens", V{entry({})}, OpenOutcome::Opened, Kind::WrongDriver, none},
                        {"no driver, fails", V{entry({})}, OpenOutcome::Failed, Kind::WrongDriver, none},
                        {"winusb opens", V{entry("winusb")}, OpenOutcome::Opened, Kind::Ready, ready},
                        {"WinUsb opens", V{entry("WinUsb")}, OpenOutcome::Opened, Kind::Ready, ready},
                        {"WINUSB held", V{entry("WINUSB")}, OpenOutcome::Failed, Kind::Ready, busy},
                        {"WINUSB refused", V{entry("WINUSB")}, OpenOutcome::AccessDenied, Kind::Ready, busy},
                        {"libusbK", V{entry("libusbK")}, OpenOutcome::Opened, Kind::WrongDriver, bound("libusbK")},
                        {"longer than winusb", V{entry("WinUSBx")}, OpenOutcome::Opened, Kind::WrongDriver,
                         bound("WinUSBx")},
                        {"shorter than winusb", V{entry("winus")}, OpenOutcome::Opened, Kind::WrongDriver,
                         bound("winus")},
                        {"second is winusb", V{entry("libusbK"), entry("WinUSB")}, OpenOutcome::Opened, Kind::Ready,
                         ready},
                        {"none winusb: first", V{entry({}), entry("usbser")}, OpenOutcome::Opened,
                         Kind::WrongDriver, none},
                    },
                    "windows");
}

TEST(CheckDriver, LinuxDecisionTable) {
    using V = std::vector<DeviceEntry>;
    const std::string ready = "USB access is set up and the calculator is accessible.";
    const std::string busy =
        "USB access is set up, but the calculator could not be opened right now \u2014 it may be in use by another "
        "application.";
    const std::string no_access =
        "TI-84 CE detected, but this user account is not allowed to open it. A one-time USB access setup is "
        "required.";
    // On Linux the driver name plays no part and the open outcome decides: opened gives Ready,
    // AccessDenied gives WrongDriver, and any other failure gives Ready with the busy detail.
    run_check_cases(Platform::Linux,
                    {
                        {"no calculator", V{}, OpenOutcome::Failed, Kind::NoDevice,
                         "No TI-84 CE detected. Please connect your calculator via USB."},
                        {"listing failed", fail("USB device enumeration failed: Io"), OpenOutcome::Failed,
                         Kind::Error, "USB device enumeration failed: Io"},
                        {"opens", V{entry({})}, OpenOutcome::Opened, Kind::Ready, ready},
                        {"refused", V{entry({})}, OpenOutcome::AccessDenied, Kind::WrongDriver, no_access},
                        {"busy", V{entry({}), entry({})}, OpenOutcome::Failed, Kind::Ready, busy},
                    },
                    "linux");
}

TEST(CheckDriver, SystemWithoutBackendNeedsNoDriver) {
    // With no kit set, the check returns NotRequired without listing any devices.
    DriverEnvironment environment;  // no kit: nothing to list
    DriverStatus status = check_driver(environment);
    EXPECT_EQ(status.state.kind, Kind::NotRequired);
    EXPECT_EQ(status.detail, "This system needs no USB driver setup for the TI-84 CE.");
}

TEST(ChooseForInstall, FirstEntryWithoutWinusbElseFirst) {
    std::vector<DeviceEntry> mixed{entry("WinUSB"), entry({}), entry("libusbK")};
    // Comparing addresses shows that choose_for_install returns the element inside the vector.
    // With every entry on winusb, in any case, it falls back to the first.
    EXPECT_EQ(&choose_for_install(mixed), &mixed[1]);
    std::vector<DeviceEntry> all{entry("winusb"), entry("WINUSB")};
    EXPECT_EQ(&choose_for_install(all), &all[0]);
}

}  // namespace
}  // namespace corvane::driver
