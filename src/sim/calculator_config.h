#pragma once

// What a simulated calculator is and how it behaves: its USB identity, its DUSB answers, its memory,
// and the faults switched on from outside.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "sim/faults.h"
#include "usb/usb_device.h"
#include "sim/variable_store.h"

namespace corvane::sim {

struct CalculatorConfig {
    static std::vector<std::uint8_t> default_identity() { return std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}; }

    // USB identity.
    std::uint16_t vendor_id = 0x0451;
    std::uint16_t product_id = 0xE008;
    std::optional<std::string> serial = "0A0B0C0D0E0F";  // nullopt: the device has no serial-number string
    std::uint8_t bus_number = 1;
    std::uint8_t device_address = 5;

    // DUSB behaviour. Like the real one, it grants 1024 bytes per raw packet and accepts at most 1018.
    std::uint32_t granted_buffer_size = 1024;
    std::vector<std::uint8_t> identity = default_identity();  // parameter 0x0005
    std::size_t reply_piece_size = 1018;  // largest raw payload of the calculator's own answers
    std::vector<StageFault> faults;
    // true: keep what the host sent as it came (the wire log, every raw and virtual packet with its
    // payload, every buffer-size request, request to send and variable's contents), for tests that read
    // it. Off, as in the runner and the demo, the recording keeps only counts and violations, and stays
    // the same size however many variables come.
    bool record_traffic = false;

    // Memory for the variables it receives, and the variables it holds from the start.
    std::size_t ram_capacity = 150 * 1024;
    std::size_t archive_capacity = 3 * 1024 * 1024;
    std::vector<StoredVariable> variables;

    // Transport faults.
    std::size_t in_chunk_limit = 0;  // > 0: no bulk IN transfer returns more than this many bytes
    bool merge_replies = false;      // one bulk IN transfer may carry the end of one answer and the next
    std::optional<std::size_t> disconnect_after_bytes;  // both directions counted
    usb::UsbErrorKind disconnect_error = usb::UsbErrorKind::NoDevice;

    // Opening faults.
    std::optional<usb::UsbErrorKind> open_error;
    std::optional<usb::UsbErrorKind> config_error;
    bool no_interfaces = false;
    std::optional<usb::UsbErrorKind> claim_error;
    std::optional<usb::UsbErrorKind> serial_error;
    bool descriptor_fails_when_open = false;  // the descriptor reads while listing, not once open
    bool descriptor_unreadable = false;       // never readable: the bus skips the device

    // Arrival and access, as a user meets them the first time.
    std::uint32_t appear_after_ms = 0;  // on the bus only this long after the calculator was made
    bool access_denied = false;         // opening is refused with Access until grant_access()
};

// Reads a configuration from JSON (for the headless runner's --simulate option). Unknown keys are
// refused so that a typo does not silently test the wrong thing.
Result<CalculatorConfig> config_from_json(const Json& json);

}  // namespace corvane::sim
