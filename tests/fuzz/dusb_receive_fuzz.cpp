// The calculator's side of the link is whatever a device sends: a fake device answers each read with
// bytes of the input, in chunk sizes the input chooses (a read may also time out), and accepts every
// acknowledgement the link sends. Virtual packets are taken until the link gives up.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>

#include "usb/connection.h"
#include "usb/dusb.h"

namespace {

using namespace corvane::usb;

class FakeDevice final : public Device {
public:
    UsbResult<DeviceDescriptor> device_descriptor() override { return DeviceDescriptor{}; }
    UsbResult<ConfigDescriptor> active_config_descriptor() override { return ConfigDescriptor{}; }
    UsbResult<std::unique_ptr<DeviceHandle>> open() override { return std::unexpected(UsbErrorKind::NotSupported); }
    std::uint8_t bus_number() override { return 1; }
    std::uint8_t device_address() override { return 1; }
};

class FuzzedHandle final : public DeviceHandle {
public:
    explicit FuzzedHandle(FuzzedDataProvider& input) : input_(input) {}
    Device& device() override { return device_; }
    UsbResult<> claim_interface(std::uint8_t) override { return {}; }
    UsbResult<> release_interface(std::uint8_t) override { return {}; }
    BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned) override {
        if ((endpoint & 0x80) == 0) return {buffer.size(), std::nullopt};  // what the link sends arrives
        if (input_.remaining_bytes() == 0) return {0, UsbErrorKind::Timeout};
        const std::size_t wanted = input_.ConsumeIntegralInRange<std::size_t>(0, buffer.size());
        const std::size_t moved = input_.ConsumeData(buffer.data(), wanted);
        if (moved == 0) return {0, UsbErrorKind::Timeout};
        return {moved, std::nullopt};
    }
    UsbResult<std::string> string_descriptor_ascii(std::uint8_t, std::size_t) override {
        return std::unexpected(UsbErrorKind::NotSupported);
    }

private:
    FuzzedDataProvider& input_;
    FakeDevice device_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider input(bytes, size);
    CalculatorConnection connection(std::make_unique<FuzzedHandle>(input), 0);
    // The negotiated raw payload size, as a calculator might have answered it.
    connection.max_raw_payload = input.ConsumeIntegralInRange<std::size_t>(dusb::kMinPieceSize, 2048);
    while (input.remaining_bytes() > 0) {
        auto packet = dusb::receive_virtual_packet(connection);
        if (!packet) break;
        if (packet->data.size() > dusb::kMaxVirtualPacket) std::abort();
    }
    return 0;
}
