#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "usb/receive_buffer.h"
#include "usb/usb_device.h"

namespace corvane::usb {

inline constexpr std::uint16_t kCalculatorVendorId = 0x0451;
inline constexpr std::uint16_t kCalculatorProductId = 0xE008;

// The prefix of a blocking USB job that failed to run or ended abnormally ("USB task failed: ...").
inline constexpr std::string_view kUsbTaskFailed = "USB task failed";

inline constexpr std::string_view kCalculatorNotFound =
    "TI-84 Plus CE not found. Please connect your calculator with a USB cable and make sure it is turned on.";

// An open, claimed, negotiated and hand-shaken link to the calculator. It belongs to one command at
// a time: it can be moved, never copied. Destroying it closes it, so every path releases the device.
class CalculatorConnection {
public:
    CalculatorConnection(std::unique_ptr<DeviceHandle> handle, std::uint8_t interface_number)
        : handle_(std::move(handle)), interface_number_(interface_number) {}
    ~CalculatorConnection() { close(); }
    CalculatorConnection(CalculatorConnection&&) noexcept = default;
    CalculatorConnection& operator=(CalculatorConnection&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::move(other.handle_);
            interface_number_ = other.interface_number_;
            max_raw_payload = other.max_raw_payload;
            receive_buffer = std::move(other.receive_buffer);
            read_size = other.read_size;
        }
        return *this;
    }

    DeviceHandle& handle() { return *handle_; }
    std::uint8_t interface_number() const { return interface_number_; }
    bool is_open() const { return handle_ != nullptr; }

    // Releases the interface, then closes the handle. Nothing is reported: a device that has gone
    // away is closed all the same.
    void close() noexcept {
        if (!handle_) return;
        (void)handle_->release_interface(interface_number_);
        handle_.reset();
    }

    // Largest payload of one raw packet that the link sends; buffer-size negotiation replaces it.
    std::size_t max_raw_payload = 64;
    ReceiveBuffer receive_buffer;
    // Bytes asked of one bulk IN transfer: 64, or a whole piece while a large answer comes.
    std::size_t read_size = 64;

private:
    std::unique_ptr<DeviceHandle> handle_;
    std::uint8_t interface_number_;
};

// Finds the first TI-84 Plus CE on the bus, opens and claims it, negotiates the raw packet size and
// performs the set-mode handshake.
Result<CalculatorConnection> open_connection(UsbBackend& usb);

// Releases the interface and closes the handle.
void close_connection(CalculatorConnection connection);

// The calculator's identity: asked of the calculator first, else taken from the USB descriptors.
// The connection stays open either way.
Result<std::string> read_calculator_id(CalculatorConnection& connection);

}  // namespace corvane::usb
