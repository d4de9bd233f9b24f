#pragma once

// The seams of driver management: the device kit, the elevated start of our own installer, the
// clock and the running program's path. The logic above them (check, fix, installer mode) is written once;
// the program plugs in the system's backends, tests and the demo mode plug in their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "usb/connection.h"

namespace corvane::driver {

// The calculator's ids are the link's (0451:E008).
using usb::kCalculatorProductId;
using usb::kCalculatorVendorId;

// Which platform's rules decide the check and word the texts.
enum class Platform { Windows, Linux, Other };

// One calculator as the kit lists it.
struct DeviceEntry {
    std::uint16_t vendor_id = kCalculatorVendorId;
    std::uint16_t product_id = kCalculatorProductId;
    std::optional<std::string> driver;  // the bound driver service's name (Windows); absent: none bound
    // The system's name for this device (Windows: its device instance id), by which the installer finds
    // it again in a fresh listing; empty where the backend has none.
    std::string instance_id = {};
};

// What one attempt to open the calculator gave.
enum class OpenOutcome { Opened, AccessDenied, Failed };

class DeviceKit {
public:
    virtual ~DeviceKit() = default;
    // The calculators (0451:E008) in listing order; no device at all is the empty list. A failure is
    // the finished text "USB device enumeration failed: {name}".
    virtual Result<std::vector<DeviceEntry>> list_calculators() = 0;
    // Opens the first calculator on the bus once and closes it again at once.
    virtual OpenOutcome try_open() = 0;
    // Sets up the calculator's USB access for `entry` (in the elevated installer): the kit's result
    // code, or a failure of the backend's own, already worded for the user.
    virtual Result<int> install(const DeviceEntry& entry) = 0;
};

// Why an elevated start did not happen.
struct LaunchError {
    bool declined = false;  // the user dismissed or refused the administrator prompt
    std::string detail;     // the system's description otherwise
};

// How the elevated installer ended: its exit code (-1 when it cannot be read) and what it wrote on its
// standard output ("OK" or the sentence of its failure, and a line feed; the first 4 KiB of it).
struct InstallerRun {
    int exit_code = -1;
    std::string output;
};

class Elevation {
public:
    virtual ~Elevation() = default;
    // Whether `program` may be started with administrator rights at all: only a program that nobody
    // but the administrator can change, so that nothing running as this user can put something else
    // in its place while the prompt is open. Otherwise the finished sentence that tells the user how
    // to set up the access without us.
    virtual Result<> check_program(const std::filesystem::path& program) = 0;
    // Starts `program` with `arguments` with administrator rights, waits for its end, and answers how
    // it ended.
    virtual std::expected<InstallerRun, LaunchError> run_elevated(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemPaths {
public:
    virtual ~SystemPaths() = default;
    virtual Result<std::filesystem::path> executable() = 0;  // the running program
};

// Everything check_driver and fix_driver reach the system through. The pointers are not owned: an
// environment that owns its parts derives from this struct (see make_system_driver_environment).
struct DriverEnvironment {
    Platform platform = Platform::Other;
    DeviceKit* kit = nullptr;
    Elevation* elevation = nullptr;
    Clock* clock = nullptr;
    SystemPaths* paths = nullptr;

    DriverEnvironment() = default;
    DriverEnvironment(const DriverEnvironment&) = delete;
    DriverEnvironment& operator=(const DriverEnvironment&) = delete;
    virtual ~DriverEnvironment() = default;
};

}  // namespace corvane::driver
