#include "simulated_calculator.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "common/bytes.h"
#include "common/hex.h"

namespace corvane::sim {
namespace {

using usb::UsbErrorKind;

constexpr std::uint8_t kEndpointOut = 0x01;
constexpr std::uint8_t kEndpointIn = 0x81;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::size_t kLargestRawPayload = 0x100000;
constexpr std::size_t kOversizedVirtual = 0x800000 + 1;
constexpr std::array<std::uint8_t, 2> kAck = {0xE0, 0x00};
constexpr std::array<std::uint8_t, 10> kSetMode = {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0xD0};

constexpr std::array<std::pair<Stage, std::string_view>, 6> kStageNames{{
    {Stage::BufferSize, "buffer-size"},
    {Stage::SetMode, "set-mode"},
    {Stage::Parameter, "parameter"},
    {Stage::RequestToSend, "request-to-send"},
    {Stage::Contents, "contents"},
    {Stage::EndOfTransmission, "end-of-transmission"},
}};

std::optional<Stage> stage_of_virtual_type(std::uint16_t type) {
    switch (type) {
        case 0x0001: return Stage::SetMode;
        case 0x0007: return Stage::Parameter;
        case 0x000B: return Stage::RequestToSend;
        case 0x000D: return Stage::Contents;
        case 0xDD00: return Stage::EndOfTransmission;
        default: return std::nullopt;
    }
}

std::vector<std::uint8_t> raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(5 + payload.size());
    append_be32(out, static_cast<std::uint32_t>(payload.size()));
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> virtual_bytes(std::uint16_t type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(6 + data.size());
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    append_be16(out, type);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A virtual packet cut into raw packets of at most `piece` payload bytes, types 3 ... 3, 4.
std::deque<std::vector<std::uint8_t>> virtual_pieces(std::span<const std::uint8_t> packet, std::size_t piece) {
    std::deque<std::vector<std::uint8_t>> out;
    piece = std::max<std::size_t>(piece, 1);
    for (std::size_t at = 0; at < packet.size(); at += piece) {
        std::size_t n = std::min(piece, packet.size() - at);
        bool last = at + n == packet.size();
        out.push_back(raw_packet(last ? 4 : 3, packet.subspan(at, n)));
    }
    return out;
}

}  // namespace

std::string_view stage_name(Stage stage) {
    for (const auto& [s, name] : kStageNames)
        if (s == stage) return name;
    return "unknown";
}

std::optional<Stage> stage_from_name(std::string_view name) {
    for (const auto& [s, n] : kStageNames)
        if (n == name) return s;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// The protocol engine. Every member is guarded by SimulatedCalculator::mutex_.

struct SimulatedCalculator::Engine {
    // One answer on its way to the host, read by bulk IN transfers from `offset` on.
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        int zero_reads_before = 0;
        bool disconnect_after = false;
    };

    CalculatorConfig config;
    Recording recording;
    bool plugged = true;
    std::uint64_t generation = 1;  // bumped by a replug: handles from before it are stale
    std::size_t bytes_moved = 0;
    std::map<Stage, int> occurrences;

    std::vector<std::uint8_t> out_stream;  // host bytes not yet parsed as a raw packet
    std::size_t out_head = 0;
    std::deque<Message> to_host;
    std::deque<std::vector<std::uint8_t>> reply_pending;  // our virtual answer's next pieces, one per host ack
    std::size_t awaiting_acks = 0;                        // pieces of virtual data sent and not yet acknowledged
    std::vector<std::uint8_t> assembling;                 // the host's virtual packet so far
    std::optional<ReplyFault> current_fault;              // fault chosen for the virtual packet being assembled
    bool ignoring_rest = false;                           // after acknowledging wrongly, the rest goes unanswered

    const void* claimed_by = nullptr;
    std::set<const void*> open_handles;

    explicit Engine(CalculatorConfig c) : config(std::move(c)) {}

    void violation(std::string what) { recording.violations.push_back(std::move(what)); }

    void reset_session() {
        out_stream.clear();
        out_head = 0;
        to_host.clear();
        reply_pending.clear();
        awaiting_acks = 0;
        assembling.clear();
        current_fault.reset();
        ignoring_rest = false;
    }

    void unplug() {
        plugged = false;
        claimed_by = nullptr;
        reset_session();
    }

    std::optional<ReplyFault> fault_for(Stage stage) {
        int index = occurrences[stage]++;
        for (const StageFault& f : config.faults) {
            if (f.stage != stage || index < f.skip) continue;
            if (f.times >= 0 && index >= f.skip + f.times) continue;
            return f.fault;
        }
        return std::nullopt;
    }

    void queue(std::vector<std::uint8_t> bytes, int zero_reads = 0, bool disconnect_after = false) {
        // The host acknowledges every piece of virtual data it receives whole.
        std::span<const std::uint8_t> rest(bytes);
        while (rest.size() >= 5 && rest.size() >= 5 + std::size_t{read_be32(rest, 0)}) {
            if (rest[4] == 3 || rest[4] == 4) ++awaiting_acks;
            rest = rest.subspan(5 + read_be32(rest, 0));
        }
        to_host.push_back(Message{std::move(bytes), 0, zero_reads, disconnect_after});
    }

    void send_virtual(std::uint16_t type, std::span<const std::uint8_t> data, int zero_reads = 0,
                      bool cut_in_half = false) {
        auto bytes = virtual_bytes(type, data);
        reply_pending = virtual_pieces(bytes, std::min(config.reply_piece_size, kLargestRawPayload));
        queue_next_piece(zero_reads, cut_in_half);
    }

    void queue_next_piece(int zero_reads = 0, bool cut_in_half = false) {
        if (reply_pending.empty()) return;
        std::vector<std::uint8_t> piece = std::move(reply_pending.front());
        reply_pending.pop_front();
        if (cut_in_half) {
            piece.resize(std::max<std::size_t>(piece.size() / 2, 1));
            reply_pending.clear();
        }
        queue(std::move(piece), zero_reads, cut_in_half);
    }

    // The normal answer at a stage, or the fault that replaces it.
    void answer(const std::optional<ReplyFault>& fault, std::uint16_t type, std::span<const std::uint8_t> data) {
        if (!fault) return send_virtual(type, data);
        switch (fault->kind) {
            case ReplyFault::Kind::Silence: return;
            case ReplyFault::Kind::VirtualPacket: return send_virtual(fault->type, fault->bytes);
            case ReplyFault::Kind::RawBytes: return queue(fault->bytes);
            case ReplyFault::Kind::OversizedVirtual: {
                std::vector<std::uint8_t> big(kOversizedVirtual, 0x5A);
                auto header = virtual_bytes(type, {});
                std::copy(header.begin(), header.end(), big.begin());
                reply_pending = virtual_pieces(big, kLargestRawPayload);
                return queue_next_piece();
            }
            case ReplyFault::Kind::DisconnectMidReply: return send_virtual(type, data, 0, true);
            case ReplyFault::Kind::ZeroLengthReads: return send_virtual(type, data, fault->count);
            case ReplyFault::Kind::AcknowledgeWithType:
            case ReplyFault::Kind::Disconnect: return;  // acted on when the first piece arrived
        }
    }

    void on_buffer_size_request(std::span<const std::uint8_t> payload) {
        auto fault = fault_for(Stage::BufferSize);
        if (payload.size() != 4) {
            violation("buffer-size request with " + std::to_string(payload.size()) + " payload bytes");
        } else {
            recording.buffer_size_requests.push_back(read_be32(payload, 0));
        }
        if (fault && fault->kind == ReplyFault::Kind::Disconnect) return unplug();
        std::vector<std::uint8_t> granted;
        append_be32(granted, config.granted_buffer_size);
        if (!fault) return queue(raw_packet(2, granted));
        switch (fault->kind) {
            case ReplyFault::Kind::Silence: return;
            case ReplyFault::Kind::RawBytes: return queue(fault->bytes);
            case ReplyFault::Kind::ZeroLengthReads: return queue(raw_packet(2, granted), fault->count);
            case ReplyFault::Kind::DisconnectMidReply: {
                auto packet = raw_packet(2, granted);
                packet.resize(packet.size() / 2);
                return queue(std::move(packet), 0, true);
            }
            default: return queue(raw_packet(2, granted));  // the other faults concern virtual packets
        }
    }

    void decode_request_to_send(std::span<const std::uint8_t> d) {
        TransferRequest request;
        request.raw.assign(d.begin(), d.end());
        if (d.size() < 2) return violation("request to send too short");
        std::size_t k = read_be16(d, 0);
        if (k > 8) violation("request to send with a name field of " + std::to_string(k) + " bytes");
        if (d.size() != 14 + k && d.size() != 19 + k)
            return violation("request to send of " + std::to_string(d.size()) + " bytes for a name of " +
                             std::to_string(k));
        request.name.assign(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(k));
        if (d[2 + k] != 0x01) violation("request to send without the 0x01 marker");
        request.size = read_be32(d, 3 + k);
        std::uint16_t attributes = read_be16(d, 7 + k);
        if (read_be16(d, 9 + k) != 0x0002 || read_be16(d, 11 + k) != 0x0001)
            violation("request to send without the type attribute");
        request.variable_type = d[13 + k];
        if (attributes == 2 && d.size() == 19 + k) {
            if (read_be16(d, 14 + k) != 0x0003 || read_be16(d, 16 + k) != 0x0001 || d[18 + k] != 0x01)
                violation("request to send with a malformed archived attribute");
            request.archived = true;
        } else if (attributes != 1 || d.size() != 14 + k) {
            violation("request to send whose attribute count does not match its length");
        }
        recording.requests.push_back(std::move(request));
    }

    void on_virtual_packet(std::span<const std::uint8_t> bytes) {
        auto fault = std::move(current_fault);
        current_fault.reset();
        if (bytes.size() < 6) return violation("virtual packet shorter than its header");
        std::uint32_t announced = read_be32(bytes, 0);
        std::uint16_t type = read_be16(bytes, 4);
        auto data = bytes.subspan(6);
        if (announced != data.size())
            violation("virtual packet 0x" + hex_upper(type, 4) + " announces " + std::to_string(announced) +
                      " bytes and carries " + std::to_string(data.size()));
        if (config.record_traffic) recording.virtual_packets.push_back({type, {data.begin(), data.end()}});
        else recording.virtual_packets.push_back({type, {}});

        switch (type) {
            case 0x0001:
                if (!std::equal(data.begin(), data.end(), kSetMode.begin(), kSetMode.end()))
                    violation("set mode with unexpected data");
                return answer(fault, 0x0012, std::array<std::uint8_t, 4>{0x00, 0x00, 0x07, 0xD0});
            case 0x0007: {
                std::vector<std::uint8_t> reply{0x00, 0x01, 0x00, 0x05, 0x00};
                append_be16(reply, static_cast<std::uint16_t>(config.identity.size()));
                reply.insert(reply.end(), config.identity.begin(), config.identity.end());
                return answer(fault, 0x0008, reply);
            }
            case 0x000B:
                decode_request_to_send(data);
                return answer(fault, 0xAA00, {});
            case 0x000D:
                if (!recording.requests.empty() && recording.requests.back().size != data.size())
                    violation("contents of " + std::to_string(data.size()) + " bytes after a request for " +
                              std::to_string(recording.requests.back().size));
                if (config.record_traffic) recording.contents.emplace_back(data.begin(), data.end());
                else recording.contents.emplace_back();
                return answer(fault, 0xAA00, {});
            case 0xDD00:
                ++recording.end_of_transmissions;
                if (fault && fault->kind != ReplyFault::Kind::Silence) answer(fault, 0xAA00, {});
                return;
            default:
                return violation("unexpected virtual packet type 0x" + hex_upper(type, 4));
        }
    }

    void on_virtual_piece(std::uint8_t type, std::span<const std::uint8_t> payload) {
        if (awaiting_acks > 0) violation("virtual data while our own answer awaits acknowledgement");
        std::size_t allowed = std::max<std::size_t>(config.granted_buffer_size, 16);
        if (payload.size() > allowed)
            violation("piece of " + std::to_string(payload.size()) + " bytes exceeds the granted " +
                      std::to_string(config.granted_buffer_size));
        if (payload.empty()) violation("empty virtual data piece");

        if (assembling.empty()) {
            ignoring_rest = false;
            current_fault.reset();
            if (payload.size() >= 6) {
                if (auto stage = stage_of_virtual_type(read_be16(payload, 4))) current_fault = fault_for(*stage);
            }
            if (current_fault && current_fault->kind == ReplyFault::Kind::Disconnect) return unplug();
            if (payload.size() >= 4)
                assembling.reserve(std::min<std::size_t>(6 + std::size_t{read_be32(payload, 0)}, kOversizedVirtual));
            if (current_fault && current_fault->kind == ReplyFault::Kind::AcknowledgeWithType) {
                queue(raw_packet(static_cast<std::uint8_t>(current_fault->type), kAck));
                ignoring_rest = true;
            }
        }
        assembling.insert(assembling.end(), payload.begin(), payload.end());
        if (!ignoring_rest) queue(raw_packet(5, kAck));
        if (type == 4) {
            std::vector<std::uint8_t> whole = std::move(assembling);
            assembling.clear();
            if (ignoring_rest) {
                ignoring_rest = false;
                current_fault.reset();
                return;
            }
            on_virtual_packet(whole);
        }
    }

    void on_raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload) {
        if (config.record_traffic) recording.raw_packets.push_back({type, {payload.begin(), payload.end()}});
        else recording.raw_packets.push_back({type, {}});
        switch (type) {
            case 1: return on_buffer_size_request(payload);
            case 3:
            case 4: return on_virtual_piece(type, payload);
            case 5:
                if (!std::equal(payload.begin(), payload.end(), kAck.begin(), kAck.end()))
                    violation("acknowledgement with unexpected payload");
                if (awaiting_acks == 0) return violation("acknowledgement of nothing");
                --awaiting_acks;
                return queue_next_piece();
            default: return violation("unexpected raw packet type 0x" + hex_upper(type, 2));
        }
    }

    void parse_out_stream() {
        for (;;) {
            std::size_t available = out_stream.size() - out_head;
            if (available < 5) break;
            auto head = std::span<const std::uint8_t>(out_stream).subspan(out_head);
            std::size_t n = read_be32(head, 0);
            if (n > kLargestRawPayload) {
                violation("raw packet announcing " + std::to_string(n) + " bytes");
                out_stream.clear();
                out_head = 0;
                return;
            }
            if (available < 5 + n) break;
            std::uint8_t type = head[4];
            std::vector<std::uint8_t> payload(head.begin() + 5, head.begin() + 5 + static_cast<std::ptrdiff_t>(n));
            out_head += 5 + n;
            on_raw_packet(type, payload);
            if (!plugged) return;
        }
        if (out_head == out_stream.size()) {
            out_stream.clear();
            out_head = 0;
        } else if (out_head > 4096 && out_head * 2 > out_stream.size()) {
            out_stream.erase(out_stream.begin(), out_stream.begin() + static_cast<std::ptrdiff_t>(out_head));
            out_head = 0;
        }
    }

    // How many of `wanted` bytes may still move before the configured disconnect.
    std::size_t allowance(std::size_t wanted) const {
        if (!config.disconnect_after_bytes) return wanted;
        std::size_t limit = *config.disconnect_after_bytes;
        return bytes_moved >= limit ? 0 : std::min(wanted, limit - bytes_moved);
    }

    usb::BulkOutcome host_out(std::span<const std::uint8_t> bytes) {
        ++recording.bulk_out_calls;
        if (!plugged) return {0, config.disconnect_error};
        std::size_t n = allowance(bytes.size());
        auto taken = bytes.first(n);
        bytes_moved += n;
        if (config.record_traffic) recording.wire_out.insert(recording.wire_out.end(), taken.begin(), taken.end());
        out_stream.insert(out_stream.end(), taken.begin(), taken.end());
        parse_out_stream();
        if (n < bytes.size()) {
            unplug();
            return {n, config.disconnect_error};
        }
        return {n, std::nullopt};
    }

    InTransfer host_in(std::size_t max_length) {
        ++recording.bulk_in_calls;
        InTransfer result;
        if (!plugged) {
            result.kind = InTransfer::Kind::Error;
            result.error = config.disconnect_error;
            return result;
        }
        if (to_host.empty()) {
            result.kind = InTransfer::Kind::Silence;
            return result;
        }
        if (to_host.front().zero_reads_before > 0) {
            --to_host.front().zero_reads_before;
            return result;  // a zero-length packet
        }
        std::size_t limit = max_length;
        if (config.in_chunk_limit > 0) limit = std::min(limit, config.in_chunk_limit);
        bool unplug_after = false;
        while (limit > 0 && !to_host.empty() && to_host.front().zero_reads_before == 0) {
            Message& m = to_host.front();
            std::size_t n = std::min(limit, m.bytes.size() - m.offset);
            result.bytes.insert(result.bytes.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.offset),
                                m.bytes.begin() + static_cast<std::ptrdiff_t>(m.offset + n));
            m.offset += n;
            limit -= n;
            if (m.offset == m.bytes.size()) {
                unplug_after = unplug_after || m.disconnect_after;
                to_host.pop_front();
                if (unplug_after) break;
            }
            if (!config.merge_replies) break;
        }
        std::size_t n = allowance(result.bytes.size());
        bytes_moved += n;
        if (n < result.bytes.size()) {
            result.bytes.resize(n);
            result.kind = InTransfer::Kind::Error;
            result.error = config.disconnect_error;
            unplug();
            return result;
        }
        if (unplug_after) unplug();
        return result;
    }
};

// ---------------------------------------------------------------------------------------------------
// The in-memory handle.

namespace {

class SimulatedHandle final : public usb::DeviceHandle {
public:
    SimulatedHandle(std::shared_ptr<SimulatedCalculator> device) : device_(std::move(device)) {}
    ~SimulatedHandle() override { device_->handle_closed(this); }
    SimulatedHandle(const SimulatedHandle&) = delete;
    SimulatedHandle& operator=(const SimulatedHandle&) = delete;

    usb::Device& device() override { return *device_; }
    usb::UsbResult<> claim_interface(std::uint8_t n) override { return device_->claim(this, n); }
    usb::UsbResult<> release_interface(std::uint8_t n) override { return device_->release(this, n); }

    usb::BulkOutcome bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer, unsigned) override {
        if (endpoint == kEndpointOut) return device_->host_out(buffer);
        if (endpoint != kEndpointIn) return {0, UsbErrorKind::InvalidParam};
        InTransfer in = device_->host_in(buffer.size());
        std::size_t n = std::min(in.bytes.size(), buffer.size());
        std::copy_n(in.bytes.begin(), n, buffer.begin());
        switch (in.kind) {
            case InTransfer::Kind::Data: return {n, std::nullopt};
            case InTransfer::Kind::Silence: return {0, UsbErrorKind::Timeout};  // the 5 s pass at once here
            case InTransfer::Kind::Error: return {n, in.error};
        }
        return {0, UsbErrorKind::Other};
    }

    usb::UsbResult<std::string> string_descriptor_ascii(std::uint8_t index, std::size_t max_length) override {
        if (index != kSerialIndex) return std::unexpected(UsbErrorKind::Pipe);
        auto serial = device_->serial_string();
        if (serial && max_length > 0 && serial->size() > max_length - 1) serial->resize(max_length - 1);
        return serial;
    }

private:
    std::shared_ptr<SimulatedCalculator> device_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

SimulatedCalculator::SimulatedCalculator(CalculatorConfig config, Now now)
    : engine_(std::make_unique<Engine>(std::move(config))),
      now_(now ? std::move(now) : Now(std::chrono::steady_clock::now)),
      made_at_(now_()) {}
SimulatedCalculator::~SimulatedCalculator() = default;

usb::UsbResult<usb::DeviceDescriptor> SimulatedCalculator::device_descriptor() {
    std::lock_guard lock(mutex_);
    const CalculatorConfig& c = engine_->config;
    if (c.descriptor_unreadable || (c.descriptor_fails_when_open && !engine_->open_handles.empty()))
        return std::unexpected(UsbErrorKind::Io);
    return usb::DeviceDescriptor{c.vendor_id, c.product_id, c.serial ? kSerialIndex : std::uint8_t{0}};
}

usb::UsbResult<usb::ConfigDescriptor> SimulatedCalculator::active_config_descriptor() {
    std::lock_guard lock(mutex_);
    if (engine_->config.config_error) return std::unexpected(*engine_->config.config_error);
    if (!engine_->plugged) return std::unexpected(UsbErrorKind::NoDevice);
    usb::ConfigDescriptor config;
    if (!engine_->config.no_interfaces) config.interfaces = {{0}};
    return config;
}

bool SimulatedCalculator::present_locked() const {
    return engine_->plugged && now_() - made_at_ >= std::chrono::milliseconds(engine_->config.appear_after_ms);
}

usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> SimulatedCalculator::open() {
    std::lock_guard lock(mutex_);
    if (!present_locked()) return std::unexpected(UsbErrorKind::NoDevice);
    if (engine_->config.open_error) return std::unexpected(*engine_->config.open_error);
    if (engine_->config.access_denied) return std::unexpected(UsbErrorKind::Access);
    ++engine_->recording.opens;
    auto handle = std::make_unique<SimulatedHandle>(shared_from_this());
    engine_->open_handles.insert(handle.get());
    return handle;
}

std::uint8_t SimulatedCalculator::bus_number() {
    std::lock_guard lock(mutex_);
    return engine_->config.bus_number;
}

std::uint8_t SimulatedCalculator::device_address() {
    std::lock_guard lock(mutex_);
    return engine_->config.device_address;
}

usb::BulkOutcome SimulatedCalculator::host_out(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    return engine_->host_out(bytes);
}

InTransfer SimulatedCalculator::host_in(std::size_t max_length) {
    std::lock_guard lock(mutex_);
    return engine_->host_in(max_length);
}

usb::UsbResult<std::string> SimulatedCalculator::serial_string() {
    std::lock_guard lock(mutex_);
    if (!engine_->plugged) return std::unexpected(UsbErrorKind::NoDevice);
    if (engine_->config.serial_error) return std::unexpected(*engine_->config.serial_error);
    if (!engine_->config.serial) return std::unexpected(UsbErrorKind::Pipe);
    return *engine_->config.serial;
}

Recording SimulatedCalculator::recording() const {
    std::lock_guard lock(mutex_);
    return engine_->recording;
}

void SimulatedCalculator::clear_recording() {
    std::lock_guard lock(mutex_);
    engine_->recording = Recording{};
}

CalculatorConfig SimulatedCalculator::config() const {
    std::lock_guard lock(mutex_);
    return engine_->config;
}

void SimulatedCalculator::set_config(CalculatorConfig config) {
    std::lock_guard lock(mutex_);
    engine_->config = std::move(config);
    engine_->occurrences.clear();
    engine_->bytes_moved = 0;
    engine_->reset_session();
}

void SimulatedCalculator::unplug() {
    std::lock_guard lock(mutex_);
    engine_->unplug();
}

void SimulatedCalculator::replug() {
    std::lock_guard lock(mutex_);
    if (engine_->plugged) return;
    engine_->plugged = true;
    engine_->bytes_moved = 0;
    engine_->config.disconnect_after_bytes.reset();  // a fresh cable
    engine_->reset_session();
}

bool SimulatedCalculator::plugged_in() const {
    std::lock_guard lock(mutex_);
    return present_locked();
}

void SimulatedCalculator::grant_access() {
    std::lock_guard lock(mutex_);
    engine_->config.access_denied = false;
}

std::size_t SimulatedCalculator::open_handles() const {
    std::lock_guard lock(mutex_);
    return engine_->open_handles.size();
}

bool SimulatedCalculator::claimed() const {
    std::lock_guard lock(mutex_);
    return engine_->claimed_by != nullptr;
}

usb::UsbResult<> SimulatedCalculator::claim(const void* owner, std::uint8_t interface_number) {
    std::lock_guard lock(mutex_);
    Engine& e = *engine_;
    if (!e.plugged) return std::unexpected(e.config.disconnect_error);
    if (e.config.claim_error) return std::unexpected(*e.config.claim_error);
    if (interface_number != 0) return std::unexpected(UsbErrorKind::NotFound);
    if (e.claimed_by != nullptr && e.claimed_by != owner) return std::unexpected(UsbErrorKind::Busy);
    e.claimed_by = owner;
    ++e.recording.claims;
    e.reset_session();  // a new session starts from a clean link
    return {};
}

usb::UsbResult<> SimulatedCalculator::release(const void* owner, std::uint8_t) {
    std::lock_guard lock(mutex_);
    Engine& e = *engine_;
    ++e.recording.releases;
    if (!e.plugged) return std::unexpected(e.config.disconnect_error);
    if (e.claimed_by != owner) return std::unexpected(UsbErrorKind::NotFound);
    e.claimed_by = nullptr;
    return {};
}

void SimulatedCalculator::handle_closed(const void* owner) {
    std::lock_guard lock(mutex_);
    ++engine_->recording.closes;
    engine_->open_handles.erase(owner);
    if (engine_->claimed_by == owner) engine_->claimed_by = nullptr;
}

// ---------------------------------------------------------------------------------------------------

usb::UsbResult<usb::DeviceDescriptor> OtherDevice::device_descriptor() {
    if (unreadable_) return std::unexpected(UsbErrorKind::Io);
    return usb::DeviceDescriptor{vendor_id_, product_id_, 0};
}

usb::UsbResult<usb::ConfigDescriptor> OtherDevice::active_config_descriptor() {
    return std::unexpected(UsbErrorKind::NotSupported);
}

usb::UsbResult<std::unique_ptr<usb::DeviceHandle>> OtherDevice::open() {
    return std::unexpected(UsbErrorKind::Access);
}

void SimulatedBus::add(std::shared_ptr<usb::Device> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void SimulatedBus::fail_enumeration(std::optional<usb::UsbErrorKind> error) {
    std::lock_guard lock(mutex_);
    enumeration_error_ = error;
}

usb::UsbResult<std::vector<std::shared_ptr<usb::Device>>> SimulatedBus::devices() {
    std::lock_guard lock(mutex_);
    if (enumeration_error_) return std::unexpected(*enumeration_error_);
    std::vector<std::shared_ptr<usb::Device>> out;
    for (const auto& d : devices_) {
        auto* calculator = dynamic_cast<SimulatedCalculator*>(d.get());
        if (calculator != nullptr && !calculator->plugged_in()) continue;
        out.push_back(d);
    }
    return out;
}

}  // namespace corvane::sim
