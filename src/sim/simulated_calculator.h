#pragma once

// A TI-84 Plus CE that lives in memory: the device side of DUSB behind the same USB interface the
// link uses on the real bus. The device and its bus are here; the DUSB session that reads and answers
// packets, the variables it holds and the faults it can be told to commit each have a file of their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/calculator_config.h"
#include "sim/faults.h"
#include "sim/recording.h"
#include "usb/usb_device.h"
#include "sim/variable_store.h"

namespace corvane::sim {

// What one bulk IN transfer gets from the calculator.
struct InTransfer {
    enum class Kind : std::uint8_t { Data, Silence, Error } kind = Kind::Data;
    std::vector<std::uint8_t> bytes;  // Data (possibly empty: a zero-length packet) or the part moved before Error
    usb::UsbErrorKind error = usb::UsbErrorKind::NoDevice;
};

class SimulatedCalculator final : public usb::Device, public std::enable_shared_from_this<SimulatedCalculator> {
public:
    // "Now" for appear_after_ms; tests pass a clock of their own.
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    explicit SimulatedCalculator(CalculatorConfig config = {}, Now now = {});
    ~SimulatedCalculator() override;

    // usb::Device
    usb::UsbResult<usb::DeviceDescriptor> device_descriptor() override;
    usb::UsbResult<usb::ConfigDescriptor> active_config_descriptor() override;
    usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> open() override;
    std::uint8_t bus_number() override;
    std::uint8_t device_address() override;
    std::vector<std::uint8_t> port_numbers() override;

    // The device side of the two bulk endpoints, shared by the in-memory handle and the USB emulation.
    // host_out takes bytes the host writes to endpoint 0x01; host_in answers a read of endpoint 0x81.
    usb::BulkOutcome host_out(std::span<const std::uint8_t> bytes);
    InTransfer host_in(std::size_t max_length);
    // The string descriptor as the host would read it in ASCII.
    usb::UsbResult<std::string> serial_string();

    Recording recording() const;
    void clear_recording();
    // What the host did that a calculator would not accept (the recording's violations alone).
    std::vector<std::string> violations() const;
    // The variables it holds, as stored, and its free memory.
    std::vector<StoredVariable> variables() const;
    std::size_t free_ram() const;
    std::size_t free_archive() const;
    CalculatorConfig config() const;
    std::uint32_t transfer_latency_us() const;  // without copying the whole configuration
    void set_config(CalculatorConfig config);  // also forgets any half-finished exchange

    void unplug();
    void replug();
    bool plugged_in() const;  // false before it has appeared (appear_after_ms)

    // The USB access setup ran: opening is no longer refused (access_denied).
    void grant_access();

    // Handles given out and not yet closed, and whether one of them holds the interface.
    std::size_t open_handles() const;
    bool claimed() const;

    // Handle bookkeeping, used by the handles this device gives out.
    usb::UsbResult<> claim(const void* owner, std::uint8_t interface_number);
    usb::UsbResult<> release(const void* owner, std::uint8_t interface_number);
    void handle_closed(const void* owner);

private:
    bool present_locked() const;

    struct Engine;
    mutable std::mutex mutex_;
    std::unique_ptr<Engine> engine_;
    Now now_;
    std::chrono::steady_clock::time_point made_at_;
};

// What the calculator holds and what it would not have accepted, for reports of tools and tests:
// {"variables": [{"name", "type", "archived", "version", "size", "data"}, ...], "violations": [...]}, the
// variables as stored (name and data in hexadecimal) in the order they arrived.
Json received_report(const SimulatedCalculator& calculator);

// A device on the simulated bus that is not a calculator (for the cases "another TI product" and
// "a device whose descriptor cannot be read").
class OtherDevice final : public usb::Device {
public:
    OtherDevice(std::uint16_t vendor_id, std::uint16_t product_id, bool descriptor_unreadable = false)
        : vendor_id_(vendor_id), product_id_(product_id), unreadable_(descriptor_unreadable) {}
    usb::UsbResult<usb::DeviceDescriptor> device_descriptor() override;
    usb::UsbResult<usb::ConfigDescriptor> active_config_descriptor() override;
    usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> open() override;
    std::uint8_t bus_number() override { return 1; }
    std::uint8_t device_address() override { return 9; }

private:
    std::uint16_t vendor_id_;
    std::uint16_t product_id_;
    bool unreadable_;
};

// The simulated bus: its devices in listing order. Unplugged calculators are not listed.
class SimulatedBus final : public usb::UsbBackend {
public:
    SimulatedBus() = default;
    explicit SimulatedBus(std::vector<std::shared_ptr<usb::Device>> devices) : devices_(std::move(devices)) {}
    void add(std::shared_ptr<usb::Device> device);
    void fail_enumeration(std::optional<usb::UsbErrorKind> error);
    usb::UsbResult<std::vector<std::shared_ptr<usb::Device>>> devices() override;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<usb::Device>> devices_;
    std::optional<usb::UsbErrorKind> enumeration_error_;
};

}  // namespace corvane::sim
