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

// A version as the calculator gives it: major, minor, patch (one byte each) and a build number; no build
// number when it has none.
struct CalculatorVersion {
    std::uint8_t major = 0, minor = 0, patch = 0;
    std::optional<std::uint16_t> build;
};

struct CalculatorConfig {
    static std::vector<std::uint8_t> default_identity() { return std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}; }

    // USB identity.
    std::uint16_t vendor_id = 0x0451;
    std::uint16_t product_id = 0xE008;
    std::optional<std::string> serial = "0A0B0C0D0E0F";  // nullopt: the device has no serial-number string
    std::uint8_t bus_number = 1;
    std::uint8_t device_address = 5;
    std::vector<std::uint8_t> port_path = {1};  // the ports from the root hub down: {1} is "1-1" on bus 1

    // DUSB behaviour. Like the real one, it grants 1024 bytes per raw packet and accepts at most 1018.
    std::uint32_t granted_buffer_size = 1024;
    std::vector<std::uint8_t> identity = default_identity();  // parameter 0x0005
    // What it says of itself in parameter answers.
    std::string product_name = "TI-84 Plus CE";
    CalculatorVersion os_version{5, 8, 2, 10};    // "5.8.2.0010"
    CalculatorVersion boot_version{5, 3, 6, 14};  // "5.3.6.0014"
    std::uint16_t hardware_version = 1;
    bool exam_mode = false;            // Press-to-Test is on
    bool battery_low = false;          // the calculator says to replace the batteries
    std::optional<bool> python = true; // nothing: an older OS, which answers that parameter with an error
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

    // How long each bulk transfer takes, as on a real bus (about half a millisecond a transfer); in the
    // process only: the emulated bus answers at once, since its handler must never block.
    std::uint32_t transfer_latency_us = 0;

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

// Several calculators on one bus: {"calculators": [{...}, {...}]}, each read as config_from_json reads one;
// any other object is one calculator. The n-th calculator (from 0) that leaves them out gets a place and an
// identity of its own: port n + 1, address 5 + n, its identity's and serial number's last byte and digit
// plus n, so that a class set tells its calculators apart without configuring each.
Result<std::vector<CalculatorConfig>> configs_from_json(const Json& json);

// `count` calculators like `base`, the n-th given the place and identity of its own that configs_from_json
// gives one that leaves them out (the first is `base` itself).
std::vector<CalculatorConfig> class_set(const CalculatorConfig& base, std::size_t count);

}  // namespace corvane::sim
