#pragma once

// A TI-84 Plus CE that lives in memory: the device side of DUSB behind the same USB interface the
// link uses on the real bus. It answers buffer-size requests, set mode, the identity request, requests
// to send, variable contents and end of transmission; it records everything the host sent; and it can
// misbehave on request (see CalculatorConfig), which is how the link's error paths are exercised.

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "usb/usb_device.h"

namespace corvane::sim {

// The exchanges the calculator takes part in, named by what the host sent.
enum class Stage : std::uint8_t {
    BufferSize,         // raw type 1
    SetMode,            // virtual 0x0001
    Parameter,          // virtual 0x0007
    RequestToSend,      // virtual 0x000B
    Contents,           // virtual 0x000D
    EndOfTransmission,  // virtual 0xDD00
};

std::string_view stage_name(Stage stage);  // "buffer-size", "set-mode", ...
std::optional<Stage> stage_from_name(std::string_view name);

// How the calculator misbehaves at one stage, in place of its normal answer.
struct ReplyFault {
    enum class Kind : std::uint8_t {
        Silence,             // no answer at all: the host's reads time out
        VirtualPacket,       // answer with this virtual packet (type, data) instead
        RawBytes,            // put exactly these bytes on the wire instead
        OversizedVirtual,    // answer with a virtual packet of more than 8 MiB
        AcknowledgeWithType, // acknowledge the host's first piece with raw packet type `type`, then stop
        Disconnect,          // unplugged as soon as the stage's first bytes arrive
        DisconnectMidReply,  // the first half of the normal answer goes out, then the cable is pulled
        ZeroLengthReads,     // `count` zero-length reads before the normal answer
    };
    Kind kind = Kind::Silence;
    std::uint16_t type = 0;
    std::vector<std::uint8_t> bytes;
    int count = 0;

    static ReplyFault make(Kind kind, std::uint16_t type = 0, std::vector<std::uint8_t> bytes = {}, int count = 0) {
        ReplyFault f;
        f.kind = kind;
        f.type = type;
        f.bytes = std::move(bytes);
        f.count = count;
        return f;
    }
    static ReplyFault silence() { return make(Kind::Silence); }
    static ReplyFault virtual_packet(std::uint16_t type, std::vector<std::uint8_t> data) {
        return make(Kind::VirtualPacket, type, std::move(data));
    }
    static ReplyFault error_packet(std::uint16_t code) {
        return virtual_packet(0xEE00, {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
    }
    static ReplyFault raw_bytes(std::vector<std::uint8_t> bytes) { return make(Kind::RawBytes, 0, std::move(bytes)); }
    static ReplyFault oversized_virtual() { return make(Kind::OversizedVirtual); }
    static ReplyFault acknowledge_with_type(std::uint8_t raw_type) { return make(Kind::AcknowledgeWithType, raw_type); }
    static ReplyFault disconnect() { return make(Kind::Disconnect); }
    static ReplyFault disconnect_mid_reply() { return make(Kind::DisconnectMidReply); }
    static ReplyFault zero_length_reads(int n) { return make(Kind::ZeroLengthReads, 0, {}, n); }
};

// A fault at a stage, for some of its occurrences: it skips the first `skip` and then applies to
// `times` of them (negative: all the rest).
struct StageFault {
    Stage stage;
    ReplyFault fault;
    int skip = 0;
    int times = -1;
};

struct CalculatorConfig {
    static std::vector<std::uint8_t> default_identity() { return std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}; }

    // USB identity.
    std::uint16_t vendor_id = 0x0451;
    std::uint16_t product_id = 0xE008;
    std::optional<std::string> serial = "0A0B0C0D0E0F";  // nullopt: the device has no serial-number string
    std::uint8_t bus_number = 1;
    std::uint8_t device_address = 5;

    // DUSB behaviour.
    std::uint32_t granted_buffer_size = 1024;
    std::vector<std::uint8_t> identity = default_identity();  // parameter 0x0005
    std::size_t reply_piece_size = 1024;  // largest raw payload of the calculator's own answers
    std::vector<StageFault> faults;
    // false: keep only counts and decoded requests, not the bytes (wire log, packet payloads, contents);
    // for benchmarks, where copying every byte three times would be most of what is measured.
    bool record_traffic = true;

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

struct RawPacketRecord {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

struct VirtualPacketRecord {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
};

// A request to send, as the calculator decoded it.
struct TransferRequest {
    std::vector<std::uint8_t> name;  // the name field's bytes
    std::uint32_t size = 0;
    std::uint8_t variable_type = 0;
    bool archived = false;
    std::vector<std::uint8_t> raw;  // the whole request data
};

struct Recording {
    std::vector<std::uint8_t> wire_out;  // every byte the host wrote, in order
    std::vector<RawPacketRecord> raw_packets;
    std::vector<VirtualPacketRecord> virtual_packets;
    std::vector<std::uint32_t> buffer_size_requests;
    std::vector<TransferRequest> requests;
    std::vector<std::vector<std::uint8_t>> contents;
    std::size_t end_of_transmissions = 0;
    std::size_t bulk_out_calls = 0;
    std::size_t bulk_in_calls = 0;
    std::size_t opens = 0;
    std::size_t closes = 0;
    std::size_t claims = 0;
    std::size_t releases = 0;
    std::vector<std::string> violations;  // what the host did that a calculator would not accept
};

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

    // The device side of the two bulk endpoints, shared by the in-memory handle and the USB emulation.
    // host_out takes bytes the host writes to endpoint 0x01; host_in answers a read of endpoint 0x81.
    usb::BulkOutcome host_out(std::span<const std::uint8_t> bytes);
    InTransfer host_in(std::size_t max_length);
    // The string descriptor as the host would read it in ASCII.
    usb::UsbResult<std::string> serial_string();

    Recording recording() const;
    void clear_recording();
    CalculatorConfig config() const;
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
