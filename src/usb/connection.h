#pragma once

// Opening the calculator: finding it on the bus, claiming it, negotiating the packet size and the DUSB
// handshake; and its identity.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "usb/calculator_connection.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// The prefix of a blocking USB job that failed to run or ended abnormally ("USB task failed: ...").
inline constexpr std::string_view kUsbTaskFailed = "USB task failed";

inline constexpr std::string_view kCalculatorNotFound =
    "TI-84 Plus CE not found. Please connect your calculator with a USB cable and make sure it is turned on.";

// Finds the first TI-84 Plus CE on the bus, opens and claims it, negotiates the raw packet size and
// performs the set-mode handshake.
Result<CalculatorConnection> open_connection(UsbBackend& usb);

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
