#pragma once

// The small USB interface the calculator link is written against. The libusb adapter implements it
// for the real bus; the simulated calculator implements it for tests and the headless runner.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb/usb_error.h"

namespace corvane::usb {

template <class T = void>
using UsbResult = std::expected<T, UsbErrorKind>;

struct DeviceDescriptor {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t serial_number_index = 0;  // 0: the device has no serial-number string
};

// The parts of a configuration descriptor the link reads: for each interface, the interface number
// of each of its alternate settings, in descriptor order.
struct ConfigDescriptor {
    std::vector<std::vector<std::uint8_t>> interfaces;
};

// What one bulk transfer did: the bytes moved, and the error it ended with, if any. A transfer can
// end in an error after moving bytes (a time-out part-way through).
struct BulkOutcome {
    std::size_t moved = 0;
    std::optional<UsbErrorKind> error;
};

// A bulk transfer that timed out or was interrupted after moving at least one byte counts as a
// success that moved that many bytes; any other error is the transfer's result whatever it moved.
UsbResult<std::size_t> bulk_result(const BulkOutcome& outcome);

class Device;

// An open device. Destroying the handle closes it.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    virtual Device& device() = 0;
    virtual UsbResult<> claim_interface(std::uint8_t interface_number) = 0;
    virtual UsbResult<> release_interface(std::uint8_t interface_number) = 0;
    // Endpoint addresses with bit 7 set are IN (device to host): `buffer` receives; otherwise it is sent.
    virtual BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                      unsigned timeout_ms) = 0;
    // The string descriptor in ASCII (as libusb_get_string_descriptor_ascii gives it), at most
    // `max_length` bytes.
    virtual UsbResult<std::string> string_descriptor_ascii(std::uint8_t index, std::size_t max_length) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual UsbResult<DeviceDescriptor> device_descriptor() = 0;
    virtual UsbResult<ConfigDescriptor> active_config_descriptor() = 0;
    virtual UsbResult<std::unique_ptr<DeviceHandle>> open() = 0;
    virtual std::uint8_t bus_number() = 0;
    virtual std::uint8_t device_address() = 0;
    // The ports from the root hub down to the device ({4, 2}: port 2 of the hub on port 4), which stay the
    // same for as long as it stays plugged in there; empty when the system cannot say.
    virtual std::vector<std::uint8_t> port_numbers() { return {}; }
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // The devices on the bus, in the order the bus lists them.
    virtual UsbResult<std::vector<std::shared_ptr<Device>>> devices() = 0;
};

}  // namespace corvane::usb
