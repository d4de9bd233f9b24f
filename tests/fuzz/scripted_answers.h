#pragma once

// The calculator's answers for the contents fuzz targets, as records a fuzzer can change without first
// learning the wire's framing (which dusb_receive_fuzz covers): the input is a run of
//   [virtual packet type (2, big-endian)] [length (4, big-endian)] [data]
// records (a length past the end takes what is left), each put on the wire as the calculator would: raw
// pieces of at most 1018 bytes. Type 0xBB00 records are the calculator's delay acknowledgements; the
// link waits them out on a clock that waits for nothing, so the deadline logic runs at full speed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "usb/calculator_connection.h"

namespace corvane::fuzzing {

class NoDevice final : public usb::Device {
public:
    usb::UsbResult<usb::DeviceDescriptor> device_descriptor() override { return usb::DeviceDescriptor{}; }
    usb::UsbResult<usb::ConfigDescriptor> active_config_descriptor() override { return usb::ConfigDescriptor{}; }
    usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> open() override {
        return std::unexpected(usb::UsbErrorKind::NotSupported);
    }
    std::uint8_t bus_number() override { return 1; }
    std::uint8_t device_address() override { return 1; }
};

// Serves the framed answers to the link's reads and takes whatever the link writes.
class ScriptedAnswers final : public usb::DeviceHandle {
public:
    explicit ScriptedAnswers(std::span<const std::uint8_t> records) {
        std::size_t at = 0;
        while (at + 6 <= records.size()) {
            const std::uint16_t type = static_cast<std::uint16_t>(records[at] << 8 | records[at + 1]);
            std::size_t length = 0;
            for (std::size_t i = 2; i < 6; ++i) length = length << 8 | records[at + i];
            at += 6;
            length = std::min(length, records.size() - at);
            frame(type, records.subspan(at, length));
            at += length;
        }
    }
    usb::Device& device() override { return device_; }
    usb::UsbResult<> claim_interface(std::uint8_t) override { return {}; }
    usb::UsbResult<> release_interface(std::uint8_t) override { return {}; }
    usb::UsbResult<std::string> string_descriptor_ascii(std::uint8_t, std::size_t) override {
        return std::unexpected(usb::UsbErrorKind::NotSupported);
    }
    usb::BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned) override {
        if ((endpoint & 0x80) == 0) return {buffer.size(), std::nullopt};
        if (next_ == wire_.size()) return {0, usb::UsbErrorKind::Timeout};
        const std::size_t n = std::min(buffer.size(), wire_.size() - next_);
        std::copy_n(wire_.begin() + static_cast<std::ptrdiff_t>(next_), n, buffer.begin());
        next_ += n;
        return {n, std::nullopt};
    }

private:
    void frame(std::uint16_t type, std::span<const std::uint8_t> data) {
        std::vector<std::uint8_t> packet;
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(data.size() >> shift));
        packet.push_back(static_cast<std::uint8_t>(type >> 8));
        packet.push_back(static_cast<std::uint8_t>(type));
        packet.insert(packet.end(), data.begin(), data.end());
        constexpr std::size_t kPiece = 1018;
        for (std::size_t at = 0; at < packet.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, packet.size() - at);
            for (int shift : {24, 16, 8, 0}) wire_.push_back(static_cast<std::uint8_t>(n >> shift));
            wire_.push_back(at + n == packet.size() ? 4 : 3);
            wire_.insert(wire_.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                         packet.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
    }

    std::vector<std::uint8_t> wire_;
    std::size_t next_ = 0;
    NoDevice device_;
};

class NoWaiting final : public usb::WaitClock {
public:
    void wait(std::chrono::microseconds duration) override {
        // The link never asks for more than its own cap.
        if (duration > std::chrono::milliseconds(400)) std::abort();
    }
};

// A connection whose device answers with the records.
inline usb::CalculatorConnection connection_answering(std::span<const std::uint8_t> records) {
    static NoWaiting clock;
    usb::CalculatorConnection connection(std::make_unique<ScriptedAnswers>(records), 0);
    connection.max_raw_payload = 1018;
    connection.wait_clock = &clock;
    return connection;
}

}  // namespace corvane::fuzzing
