#pragma once

// Opening the calculator: finding it on the bus, claiming it, negotiating the packet size and the DUSB
// handshake; and its identity.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "usb/calculator_connection.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// The prefix of a blocking USB job that failed to run or ended abnormally ("USB task failed: ...").
inline constexpr std::string_view kUsbTaskFailed = "USB task failed";

inline constexpr std::string_view kCalculatorNotFound =
    "TI-84 Plus CE not found. Please connect your calculator with a USB cable and make sure it is turned on.";

// A calculator's place on the bus, which names it for as long as it stays plugged in there: its bus number
// and port path, "1-4.2" (port 2 of the hub on port 4 of bus 1); "1-@5" (its address) when the system
// cannot tell the ports.
std::string device_id(Device& device);

// Every TI-84 Plus CE on the bus, in the order of their places (bus number, then ports).
Result<std::vector<std::shared_ptr<Device>>> find_calculators(UsbBackend& usb);

// "No calculator with id 1-9 is connected."
std::string no_such_calculator(std::string_view device);

// Opens and claims `device`, negotiates the raw packet size and performs the set-mode handshake.
Result<CalculatorConnection> open_connection(Device& device);

// Finds the TI-84 Plus CE with the id `device` (device_id) on the bus, or without one the first of
// find_calculators, and opens it as above.
Result<CalculatorConnection> open_connection(UsbBackend& usb, const std::optional<std::string>& device = std::nullopt);

// Releases the interface and closes the handle.
void close_connection(CalculatorConnection connection);

// The calculator's identity: asked of the calculator first, else taken from the USB descriptors.
// The connection stays open either way.
Result<std::string> read_calculator_id(CalculatorConnection& connection);

// As read_calculator_id, and whether the calculator answered the request at all (a calculator that did
// can be asked more; one that did not would only make the next request wait for its time-out too).
struct CalculatorIdentity {
    std::string id;
    bool answered = false;
};
Result<CalculatorIdentity> identify_calculator(CalculatorConnection& connection);

}  // namespace corvane::usb
