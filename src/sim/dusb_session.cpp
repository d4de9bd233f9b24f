#include "dusb_session.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/utf8.h"

namespace corvane::sim {
namespace {

constexpr std::size_t kLargestRawPayload = 0x100000;   // what the host may announce before we give up on the stream
constexpr std::size_t kAcceptedPiece = 1018;           // the most payload a TI-84 Plus CE takes in one raw packet
constexpr std::size_t kUsbPacketSize = 64;
constexpr std::size_t kOversizedVirtual = 0x800000 + 1;
constexpr std::array<std::uint8_t, 2> kAck = {0xE0, 0x00};
constexpr std::array<std::uint8_t, 10> kSetMode = {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0xD0};
constexpr auto kPauseBetweenVariables = std::chrono::milliseconds(50);

// Virtual packet types.
constexpr std::uint16_t kSetModeType = 0x0001;
constexpr std::uint16_t kModeAcknowledgement = 0x0012;
constexpr std::uint16_t kParameterRequest = 0x0007;
constexpr std::uint16_t kParameterData = 0x0008;
constexpr std::uint16_t kRequestToSend = 0x000B;
constexpr std::uint16_t kContents = 0x000D;
constexpr std::uint16_t kDataAcknowledgement = 0xAA00;
constexpr std::uint16_t kDelayAcknowledgement = 0xBB00;
constexpr std::uint16_t kEndOfTransmission = 0xDD00;
constexpr std::uint16_t kError = 0xEE00;

// Error codes of the calculator's error packet.
constexpr std::uint16_t kErrorInvalidArgument = 0x0004;
constexpr std::uint16_t kErrorTransmission = 0x0008;

constexpr std::uint16_t kIdentityParameter = 0x0005;
constexpr std::uint8_t kApplicationType = 0x24;
// Storing an application makes the calculator reorganise its archive: it answers after delays.
constexpr int kApplicationDelays = 2;
constexpr std::uint32_t kApplicationDelayUs = 10000;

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
void append_pieces(std::deque<std::vector<std::uint8_t>>& out, std::span<const std::uint8_t> packet, std::size_t piece) {
    piece = std::max<std::size_t>(piece, 1);
    for (std::size_t at = 0; at < packet.size(); at += piece) {
        std::size_t n = std::min(piece, packet.size() - at);
        bool last = at + n == packet.size();
        out.push_back(raw_packet(last ? 4 : 3, packet.subspan(at, n)));
    }
}

// A request to send as a TI-84 Plus CE reads it, or the reason it does not:
//   00 | L | name | 00 | size (4) | 01 | attribute count (2) | attributes (id (2), length (2), value)
// with, for a variable, type F0 07 00 tt, archived 00/01 and version 00 00 00 vv in that order, and for
// an application type F0 0F 00 24 and archived 01.
struct ReadRequest {
    TransferRequest request;
    std::string problem;  // empty when it was read
};

ReadRequest read_request_to_send(std::span<const std::uint8_t> d) {
    ReadRequest out;
    TransferRequest& r = out.request;
    r.raw.assign(d.begin(), d.end());
    auto refuse = [&](std::string why) {
        out.problem = std::move(why);
        return out;
    };
    if (d.size() < 2 || d[0] != 0x00) return refuse("it does not start with an empty folder name");
    const std::size_t l = d[1];
    if (l == 0) return refuse("the name is empty");
    if (d.size() < l + 10) return refuse("it is too short for its name");
    r.name.assign(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(l));
    const std::string name(r.name.begin(), r.name.end());
    if (!is_valid_utf8(name) || name.find('\0') != std::string::npos) return refuse("the name is not UTF-8 text");
    if (d[2 + l] != 0x00) return refuse("the name is not followed by 00");
    r.size = read_be32(d, 3 + l);
    if (d[7 + l] != 0x01) return refuse("it is not in silent mode (01)");
    const std::uint16_t count = read_be16(d, 8 + l);
    auto attributes = d.subspan(10 + l);
    auto attribute = [&](std::size_t& at, std::uint16_t id, std::size_t length) -> std::optional<std::span<const std::uint8_t>> {
        if (attributes.size() < at + 4 + length || read_be16(attributes, at) != id || read_be16(attributes, at + 2) != length)
            return std::nullopt;
        auto value = attributes.subspan(at + 4, length);
        at += 4 + length;
        return value;
    };
    std::size_t at = 0;
    auto type = attribute(at, 0x0002, 4);
    if (!type || (*type)[0] != 0xF0 || (*type)[2] != 0x00) return refuse("its first attribute is not the type");
    r.variable_type = (*type)[3];
    const bool application = (*type)[1] == 0x0F;
    if (application != (r.variable_type == kApplicationType) || (!application && (*type)[1] != 0x07))
        return refuse("its type attribute is not F0 07 00 tt, or F0 0F 00 24 for an application");
    if (count != (application ? 2 : 3)) return refuse("it has " + std::to_string(count) + " attributes");
    auto archived = attribute(at, 0x0003, 1);
    if (!archived || (*archived)[0] > 1 || (application && (*archived)[0] != 1))
        return refuse("its second attribute is not the archived flag");
    r.archived = (*archived)[0] == 1;
    if (!application) {
        auto version = attribute(at, 0x0008, 4);
        if (!version || (*version)[0] != 0 || (*version)[1] != 0 || (*version)[2] != 0)
            return refuse("its third attribute is not the version");
        r.version = (*version)[3];
    }
    if (at != attributes.size()) return refuse("bytes follow its attributes");
    return out;
}

}  // namespace

DusbSession::DusbSession(const CalculatorConfig& config, Recording& recording, VariableStore& store, FaultPlan& faults,
                         std::function<void()> unplug)
    : config_(config), recording_(recording), store_(store), faults_(faults), unplug_(std::move(unplug)) {}

const std::vector<DusbSession::HandlerEntry>& DusbSession::handlers() {
    static const std::vector<HandlerEntry> table{
        {kSetModeType, Stage::SetMode, &DusbSession::on_set_mode},
        {kParameterRequest, Stage::Parameter, &DusbSession::on_parameter_request},
        {kRequestToSend, Stage::RequestToSend, &DusbSession::on_request_to_send},
        {kContents, Stage::Contents, &DusbSession::on_contents},
        {kEndOfTransmission, Stage::EndOfTransmission, &DusbSession::on_end_of_transmission},
    };
    return table;
}

const DusbSession::HandlerEntry* DusbSession::handler_for(std::uint16_t type) {
    for (const HandlerEntry& h : handlers())
        if (h.type == type) return &h;
    return nullptr;
}

void DusbSession::reset() {
    out_stream_.clear();
    out_head_ = 0;
    zero_length_due_ = false;
    head_released_ = false;
    to_host_.clear();
    reply_pending_.clear();
    awaiting_acks_ = 0;
    assembling_.clear();
    current_fault_.reset();
    ignoring_rest_ = false;
    phase_ = Phase::Idle;
    receiving_.reset();
}

void DusbSession::violation(std::string what) { recording_.violations.push_back(std::move(what)); }

void DusbSession::queue(std::vector<std::uint8_t> bytes, int zero_reads, bool disconnect_after) {
    // The host acknowledges every piece of virtual data it receives whole.
    std::span<const std::uint8_t> rest(bytes);
    while (rest.size() >= 5 && rest.size() >= 5 + std::size_t{read_be32(rest, 0)}) {
        if (rest[4] == 3 || rest[4] == 4) ++awaiting_acks_;
        rest = rest.subspan(5 + read_be32(rest, 0));
    }
    to_host_.push_back(Message{std::move(bytes), 0, zero_reads, disconnect_after});
}

void DusbSession::queue_next_piece(int zero_reads, bool cut_in_half) {
    if (reply_pending_.empty()) return;
    std::vector<std::uint8_t> piece = std::move(reply_pending_.front());
    reply_pending_.pop_front();
    if (cut_in_half) {
        piece.resize(std::max<std::size_t>(piece.size() / 2, 1));
        reply_pending_.clear();
    }
    queue(std::move(piece), zero_reads, cut_in_half);
}

void DusbSession::send_virtual(std::uint16_t type, std::span<const std::uint8_t> data, int zero_reads, bool cut_in_half) {
    // Answers follow one another: a new one waits behind the pieces of the one still going out.
    const bool idle = reply_pending_.empty() && awaiting_acks_ == 0;
    append_pieces(reply_pending_, virtual_bytes(type, data), std::min(config_.reply_piece_size, kLargestRawPayload));
    if (idle) queue_next_piece(zero_reads, cut_in_half);
}

void DusbSession::send_error(std::uint16_t code) {
    send_virtual(kError, std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
}

void DusbSession::answer(const std::optional<ReplyFault>& fault, std::uint16_t type, std::span<const std::uint8_t> data) {
    if (!fault) return send_virtual(type, data);
    switch (fault->kind) {
        case ReplyFault::Kind::Silence: return;
        case ReplyFault::Kind::VirtualPacket: return send_virtual(fault->type, fault->bytes);
        case ReplyFault::Kind::RawBytes: return queue(fault->bytes);
        case ReplyFault::Kind::OversizedVirtual: {
            std::vector<std::uint8_t> big(kOversizedVirtual, 0x5A);
            auto header = virtual_bytes(type, {});
            std::copy(header.begin(), header.end(), big.begin());
            append_pieces(reply_pending_, big, kLargestRawPayload);
            return queue_next_piece();
        }
        case ReplyFault::Kind::DisconnectMidReply: return send_virtual(type, data, 0, true);
        case ReplyFault::Kind::ZeroLengthReads: return send_virtual(type, data, fault->count);
        case ReplyFault::Kind::Delay: {
            std::vector<std::uint8_t> delay;
            append_be32(delay, fault->delay_us);
            for (int i = 0; i < fault->count; ++i) send_virtual(kDelayAcknowledgement, delay);
            return send_virtual(type, data);
        }
        case ReplyFault::Kind::AcknowledgeWithType:
        case ReplyFault::Kind::Disconnect: return;  // acted on when the first piece arrived
    }
}

// ---------------------------------------------------------------------------------------------------
// The host's bytes.

void DusbSession::host_wrote(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        ++recording_.zero_length_packets;
        if (!zero_length_due_) return violation("zero-length packet where no transfer needed one");
        zero_length_due_ = false;
        head_released_ = true;
        return parse_out_stream();
    }
    if (zero_length_due_) {
        // Without the zero-length packet a real calculator would take these bytes as more of the same
        // transfer; we say so and go on as if it had come.
        violation("no zero-length packet after a transfer of a multiple of 64 bytes");
        zero_length_due_ = false;
        head_released_ = true;
    }
    out_stream_.insert(out_stream_.end(), bytes.begin(), bytes.end());
    parse_out_stream();
}

void DusbSession::parse_out_stream() {
    for (;;) {
        const std::size_t available = out_stream_.size() - out_head_;
        if (available < 5) break;
        auto head = std::span<const std::uint8_t>(out_stream_).subspan(out_head_);
        const std::size_t n = read_be32(head, 0);
        if (n > kLargestRawPayload) {
            violation("raw packet announcing " + std::to_string(n) + " bytes");
            out_stream_.clear();
            out_head_ = 0;
            return;
        }
        if (available < 5 + n) break;
        // A transfer whose length is a multiple of 64 bytes has not ended until its zero-length packet.
        if ((5 + n) % kUsbPacketSize == 0 && !head_released_) {
            zero_length_due_ = true;
            return;
        }
        head_released_ = false;
        const std::uint8_t type = head[4];
        std::vector<std::uint8_t> payload(head.begin() + 5, head.begin() + 5 + static_cast<std::ptrdiff_t>(n));
        out_head_ += 5 + n;
        on_raw_packet(type, payload);
        if (out_stream_.empty()) return;  // unplugged meanwhile
    }
    if (out_head_ == out_stream_.size()) {
        out_stream_.clear();
        out_head_ = 0;
    } else if (out_head_ > 4096 && out_head_ * 2 > out_stream_.size()) {
        out_stream_.erase(out_stream_.begin(), out_stream_.begin() + static_cast<std::ptrdiff_t>(out_head_));
        out_head_ = 0;
    }
}

void DusbSession::on_raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (config_.record_traffic) recording_.raw_packets.push_back({type, {payload.begin(), payload.end()}});
    else recording_.raw_packets.push_back({type, {}});
    switch (type) {
        case 1: return on_buffer_size_request(payload);
        case 3:
        case 4: return on_virtual_piece(type, payload);
        case 5:
            if (!std::equal(payload.begin(), payload.end(), kAck.begin(), kAck.end()))
                violation("acknowledgement with unexpected payload");
            if (awaiting_acks_ == 0) return violation("acknowledgement of nothing");
            --awaiting_acks_;
            return queue_next_piece();
        default: return violation("unexpected raw packet type 0x" + hex_upper(type, 2));
    }
}

void DusbSession::on_buffer_size_request(std::span<const std::uint8_t> payload) {
    auto fault = faults_.next(config_.faults, Stage::BufferSize);
    if (payload.size() != 4) {
        violation("buffer-size request with " + std::to_string(payload.size()) + " payload bytes");
    } else {
        recording_.buffer_size_requests.push_back(read_be32(payload, 0));
    }
    if (fault && fault->kind == ReplyFault::Kind::Disconnect) return unplug_();
    std::vector<std::uint8_t> granted;
    append_be32(granted, config_.granted_buffer_size);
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

void DusbSession::on_virtual_piece(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (awaiting_acks_ > 0) violation("virtual data while our own answer awaits acknowledgement");
    if (payload.size() > std::max<std::size_t>(config_.granted_buffer_size, 16))
        violation("piece of " + std::to_string(payload.size()) + " bytes exceeds the granted " +
                  std::to_string(config_.granted_buffer_size));
    if (payload.empty()) violation("empty virtual data piece");

    if (assembling_.empty()) {
        ignoring_rest_ = false;
        current_fault_.reset();
        if (payload.size() >= 6) {
            if (const HandlerEntry* h = handler_for(read_be16(payload, 4))) current_fault_ = faults_.next(config_.faults, h->stage);
        }
        if (current_fault_ && current_fault_->kind == ReplyFault::Kind::Disconnect) return unplug_();
        if (payload.size() >= 4)
            assembling_.reserve(std::min<std::size_t>(6 + std::size_t{read_be32(payload, 0)}, kOversizedVirtual));
        if (current_fault_ && current_fault_->kind == ReplyFault::Kind::AcknowledgeWithType) {
            queue(raw_packet(static_cast<std::uint8_t>(current_fault_->type), kAck));
            ignoring_rest_ = true;
        }
    }
    // A piece larger than the calculator takes is never acknowledged: the host waits in vain.
    if (payload.size() > kAcceptedPiece && !ignoring_rest_) {
        violation("raw packet of " + std::to_string(payload.size()) + " payload bytes; the calculator takes at most " +
                  std::to_string(kAcceptedPiece));
        ignoring_rest_ = true;
    }
    assembling_.insert(assembling_.end(), payload.begin(), payload.end());
    if (!ignoring_rest_) queue(raw_packet(5, kAck));
    if (type == 4) {
        std::vector<std::uint8_t> whole = std::move(assembling_);
        assembling_.clear();
        if (ignoring_rest_) {
            ignoring_rest_ = false;
            current_fault_.reset();
            return;
        }
        on_virtual_packet(whole);
    }
}

void DusbSession::on_virtual_packet(std::span<const std::uint8_t> bytes) {
    auto fault = std::move(current_fault_);
    current_fault_.reset();
    if (bytes.size() < 6) return violation("virtual packet shorter than its header");
    const std::uint32_t announced = read_be32(bytes, 0);
    const std::uint16_t type = read_be16(bytes, 4);
    auto data = bytes.subspan(6);
    if (announced != data.size())
        violation("virtual packet 0x" + hex_upper(type, 4) + " announces " + std::to_string(announced) +
                  " bytes and carries " + std::to_string(data.size()));
    if (config_.record_traffic) recording_.virtual_packets.push_back({type, {data.begin(), data.end()}});
    else recording_.virtual_packets.push_back({type, {}});

    const HandlerEntry* handler = handler_for(type);
    if (handler == nullptr) return violation("unexpected virtual packet type 0x" + hex_upper(type, 4));
    (this->*(handler->handle))(data, fault);
}

// ---------------------------------------------------------------------------------------------------
// The answers.

void DusbSession::on_set_mode(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (!std::equal(data.begin(), data.end(), kSetMode.begin(), kSetMode.end())) violation("set mode with unexpected data");
    answer(fault, kModeAcknowledgement, std::array<std::uint8_t, 4>{0x00, 0x00, 0x07, 0xD0});
}

void DusbSession::on_parameter_request(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // [count (2)] [id (2)] ... answered as [count (2)] {[id (2)] [error (1)] [length (2)] [value]}; an
    // unknown parameter has error 1 and no length or value.
    if (data.size() < 2 || data.size() != 2 + 2 * std::size_t{read_be16(data, 0)})
        return violation("parameter request whose count does not match its length");
    std::vector<std::uint8_t> reply;
    append_be16(reply, read_be16(data, 0));
    for (std::size_t at = 2; at < data.size(); at += 2) {
        const std::uint16_t id = read_be16(data, at);
        append_be16(reply, id);
        if (id != kIdentityParameter) {
            reply.push_back(0x01);
            continue;
        }
        reply.push_back(0x00);
        append_be16(reply, static_cast<std::uint16_t>(config_.identity.size()));
        reply.insert(reply.end(), config_.identity.begin(), config_.identity.end());
    }
    answer(fault, kParameterData, reply);
}

void DusbSession::on_request_to_send(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (phase_ != Phase::Idle) violation("request to send before the previous variable's end of transmission");
    if (last_end_) {
        const auto since = std::chrono::steady_clock::now() - *last_end_;
        if (since < kPauseBetweenVariables)
            violation("request to send " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
                      " ms after the previous variable's end of transmission (it needs 50 ms)");
    }
    phase_ = Phase::Idle;
    receiving_.reset();

    ReadRequest read = read_request_to_send(data);
    if (!read.problem.empty()) {
        violation("request to send not in the calculator's format: " + read.problem);
        return send_error(kErrorInvalidArgument);
    }
    const TransferRequest& r = read.request;
    recording_.requests.push_back(r);
    if (auto refused = store_.refuses(r.name, r.variable_type, r.archived, r.size)) return send_error(*refused);
    receiving_ = StoredVariable{r.name, r.variable_type, r.archived, r.version, {}};
    expected_size_ = r.size;
    phase_ = Phase::AwaitingContents;
    answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
}

void DusbSession::on_contents(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (config_.record_traffic) recording_.contents.emplace_back(data.begin(), data.end());
    else recording_.contents.emplace_back();
    if (phase_ != Phase::AwaitingContents || !receiving_) {
        violation("variable contents without an accepted request to send");
        return send_error(kErrorTransmission);
    }
    if (data.size() != expected_size_) {
        violation("contents of " + std::to_string(data.size()) + " bytes after a request for " +
                  std::to_string(expected_size_));
        phase_ = Phase::Idle;
        receiving_.reset();
        return send_error(kErrorTransmission);
    }
    StoredVariable variable = std::move(*receiving_);
    receiving_.reset();
    variable.data.assign(data.begin(), data.end());
    const bool application = variable.type == kApplicationType;
    store_.put(std::move(variable));
    phase_ = Phase::AwaitingEnd;
    if (!fault && application) return answer(ReplyFault::delays(kApplicationDelays, kApplicationDelayUs), kDataAcknowledgement,
                                             std::array<std::uint8_t, 1>{0x01});
    answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
}

void DusbSession::on_end_of_transmission(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (!data.empty()) violation("end of transmission with data");
    ++recording_.end_of_transmissions;
    phase_ = Phase::Idle;
    last_end_ = std::chrono::steady_clock::now();
    // The calculator answers an end of transmission with nothing but the raw acknowledgement.
    if (fault && fault->kind != ReplyFault::Kind::Silence) answer(fault, kDataAcknowledgement, {});
}

}  // namespace corvane::sim
