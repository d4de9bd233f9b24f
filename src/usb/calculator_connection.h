#pragma once

// An open link to the calculator, as the DUSB transport uses it. Opening one (finding the device,
// claiming it, the handshake) is connection.h's, above the transport.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "usb/receive_buffer.h"
#include "usb/usb_device.h"

namespace corvane::usb {

inline constexpr std::uint16_t kCalculatorVendorId = 0x0451;
inline constexpr std::uint16_t kCalculatorProductId = 0xE008;

// What the link waits on when the calculator asks it to (delay acknowledgements): a real sleep in the
// program; tests give a clock of their own, which records what was waited and returns at once.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual void wait(std::chrono::microseconds duration) = 0;
};

class SleepingWaitClock final : public WaitClock {
public:
    // Until the steady clock says the time is up: a sleep may end a little early by it (Windows' timer).
    void wait(std::chrono::microseconds duration) override {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
    }
};

inline WaitClock& sleeping_wait_clock() {
    static SleepingWaitClock clock;
    return clock;
}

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
            wait_clock = other.wait_clock;
            waited = other.waited;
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
    // Where the calculator's delays are waited, and how long the current operation (a listing, a send, a
    // receive: dusb::begin_operation) has waited so far.
    WaitClock* wait_clock = &sleeping_wait_clock();
    std::chrono::microseconds waited{0};

private:
    std::unique_ptr<DeviceHandle> handle_;
    std::uint8_t interface_number_;
};

}  // namespace corvane::usb
