/*
 * Plays the calculator's side of a DUSB link for the simulator. Bytes the host writes are cut into
 * raw packets (5-byte head), and the pieces of virtual packets (6-byte head) are joined,
 * acknowledged and dispatched by type through a handler table. Each handler checks the request
 * against the format a TI-84 Plus CE expects, notes every deviation as a violation, updates the
 * phase and the variable store, and answers. An answer is cut into raw pieces held in
 * reply_pending_, and only one piece is queued for the host at a time: the next goes out after the
 * host's type-5 acknowledgement. A fault drawn from the FaultPlan when a virtual packet's first
 * piece arrives can silence, replace, delay, cut or disconnect that packet's answer.
 */
#include "sim/dusb_session.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "sim/screen.h"

namespace corvane::sim {
namespace {

// The calculator's side of the protocol spells every number itself, from the device's point of view,
// instead of taking the link's vocabulary (src/usb/dusb.h, dusb_packets.h): it is the independent check
// of the link, and a constant wrong on both sides would pass every test.
constexpr std::size_t kLargestRawPayload = 0x100000;   // what the host may announce before we give up on the stream
// A piece above this is recorded as a violation and never acknowledged, even when it fits within
// the granted buffer size.
constexpr std::size_t kAcceptedPiece = 1018;           // the most payload a TI-84 Plus CE takes in one raw packet
// The host must end any transfer whose length is a multiple of this with a zero-length packet;
// parse_out_stream holds such a packet back until that zero-length packet arrives.
constexpr std::size_t kUsbPacketSize = 64;
// One byte past 0x800000: the size of the OversizedVirtual fault's answer, and the cap on what
// on_virtual_piece reserves for a packet that announces more.
constexpr std::size_t kOversizedVirtual = 0x800000 + 1;
// The payload of every raw acknowledgement (type 5), both the ones sent and the ones expected from
// the host.
constexpr std::array<std::uint8_t, 2> kAck = {0xE0, 0x00};
// A set-mode request must carry exactly these bytes; any other data is a violation, but the
// request is still answered.
constexpr std::array<std::uint8_t, 10> kSetMode = {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0xD0};
// A request to send that comes sooner than this after the previous end of transmission is a
// violation, measured against last_end_.
constexpr auto kPauseBetweenVariables = std::chrono::milliseconds(50);

// Virtual packet types.
constexpr std::uint16_t kSetModeType = 0x0001;
constexpr std::uint16_t kModeAcknowledgement = 0x0012;
constexpr std::uint16_t kParameterRequest = 0x0007;
constexpr std::uint16_t kParameterData = 0x0008;
constexpr std::uint16_t kRequestToSend = 0x000B;
constexpr std::uint16_t kContents = 0x000D;
// Sent with the single byte 01 to accept a request to send, a variable's contents or a deletion.
constexpr std::uint16_t kDataAcknowledgement = 0xAA00;
// Each one carries a 4-byte big-endian delay in microseconds and goes out ahead of the real
// answer.
constexpr std::uint16_t kDelayAcknowledgement = 0xBB00;
// Ends a directory listing answer; from the host it ends a variable's transfer.
constexpr std::uint16_t kEndOfTransmission = 0xDD00;
// Carries the 2-byte code from error_data.
constexpr std::uint16_t kError = 0xEE00;

// Error codes of the calculator's error packet.
constexpr std::uint16_t kErrorInvalidArgument = 0x0004;
// The answer to contents that come with no accepted request, or with a size other than the one
// announced.
constexpr std::uint16_t kErrorTransmission = 0x0008;

// Request types from the host that the handler table maps to on_directory_listing,
// on_variable_request and on_modify_variable.
constexpr std::uint16_t kDirectoryListing = 0x0009;
constexpr std::uint16_t kVariableHeader = 0x000A;
constexpr std::uint16_t kVariableRequest = 0x000C;
constexpr std::uint16_t kModifyVariable = 0x0010;

// Parameter ids that on_parameter_request answers; every other id is answered as unknown.
constexpr std::uint16_t kProductNameParameter = 0x0002;
constexpr std::uint16_t kHardwareVersionParameter = 0x0004;
constexpr std::uint16_t kIdentityParameter = 0x0005;
constexpr std::uint16_t kBootVersionParameter = 0x0009;
constexpr std::uint16_t kOsVersionParameter = 0x000B;
constexpr std::uint16_t kBatteryParameter = 0x002D;
constexpr std::uint16_t kOsBuildParameter = 0x0048;
constexpr std::uint16_t kBootBuildParameter = 0x0049;
constexpr std::uint16_t kExamModeParameter = 0x0054;
constexpr std::uint16_t kPythonParameter = 0x005D;
// Free RAM and free archive are 8-byte values: four zero bytes, then the store's 32-bit count.
constexpr std::uint16_t kFreeRamParameter = 0x000E;
constexpr std::uint16_t kFreeArchiveParameter = 0x0011;
constexpr std::uint16_t kScreenParameter = 0x0022;

// Attributes of a variable.
constexpr std::uint16_t kSizeAttribute = 0x0001;
// Attribute ids that variable_header fills in; any other id requested gets the unknown flag 01.
constexpr std::uint16_t kTypeAttribute = 0x0002;
constexpr std::uint16_t kArchivedAttribute = 0x0003;
constexpr std::uint16_t kVersionAttribute = 0x0008;
constexpr std::uint16_t kRequestTypeAttribute = 0x0011;
// A variable of this type uses family byte 0F instead of 07 in its type attribute.
constexpr std::uint8_t kApplicationType = 0x24;
// Storing an application makes the calculator reorganise its archive: it answers after delays.
constexpr int kApplicationDelays = 2;
// When no fault is configured, storing or deleting an application sends kApplicationDelays delay
// acknowledgements of this many microseconds before the data acknowledgement.
constexpr std::uint32_t kApplicationDelayUs = 10000;

// Big-endian 32-bit payload length, then the type byte, then the payload. For example, type 5 with
// payload E0 00 gives 00 00 00 02 05 E0 00.
std::vector<std::uint8_t> raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(5 + payload.size());
    append_be32(out, static_cast<std::uint32_t>(payload.size()));
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Big-endian 32-bit data length, then the 16-bit type, then the data; the length counts the data
// and not the 6-byte head.
std::vector<std::uint8_t> virtual_bytes(std::uint16_t type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(6 + data.size());
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    append_be16(out, type);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A virtual packet cut into raw packets of at most `piece` payload bytes, types 3 ... 3, 4.
std::vector<std::vector<std::uint8_t>> pieces_of(std::span<const std::uint8_t> packet, std::size_t piece) {
    std::vector<std::vector<std::uint8_t>> out;
    // Raising a zero piece size to 1 keeps the loop advancing. A 2500-byte packet with pieces of
    // 1018 gives 1018 (type 3), 1018 (type 3) and 464 (type 4). An empty packet gives no pieces,
    // but virtual_bytes never returns fewer than 6 bytes.
    piece = std::max<std::size_t>(piece, 1);
    for (std::size_t at = 0; at < packet.size(); at += piece) {
        std::size_t n = std::min(piece, packet.size() - at);
        bool last = at + n == packet.size();
        out.push_back(raw_packet(last ? 4 : 3, packet.subspan(at, n)));
    }
    return out;
}

// A request to send as a TI-84 Plus CE reads it, or the reason it does not:
//   00 | L | name | 00 | size (4) | 01 | attribute count (2) | attributes (id (2), length (2), value)
// with, for a variable, type F0 07 00 tt, archived 00/01 and version 00 00 00 vv in that order, and for
// an application type F0 0F 00 24 and archived 01.
struct ReadRequest {
    // Filled as far as parsing got: raw always holds the whole request, even when it is refused.
    TransferRequest request;
    std::string problem;  // empty when it was read
};

// The fields are read at fixed offsets from the name length L: the size at 3 + L, the silent-mode
// byte at 7 + L, the attribute count at 8 + L, and the attributes from 10 + L onward.
ReadRequest read_request_to_send(std::span<const std::uint8_t> d) {
    ReadRequest out;
    TransferRequest& r = out.request;
    r.raw.assign(d.begin(), d.end());
    // Returns a copy of out with the reason set; whatever fields were filled before the refusal
    // stay in request.
    auto refuse = [&](std::string why) {
        out.problem = std::move(why);
        return out;
    };
    // Checking two bytes first makes d[1] readable.
    if (d.size() < 2 || d[0] != 0x00) return refuse("it does not start with an empty folder name");
    const std::size_t l = d[1];
    if (l == 0) return refuse("the name is empty");
    // The fixed part is 10 bytes plus the name (00, L, the terminator, size 4, mode 1, count 2),
    // so every later index up to 9 + L is in range. A one-letter name needs at least 11 bytes.
    if (d.size() < l + 10) return refuse("it is too short for its name");
    r.name.assign(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(l));
    const std::string name(r.name.begin(), r.name.end());
    // A NUL inside the name is refused even though it is valid UTF-8.
    if (!is_valid_utf8(name) || name.find('\0') != std::string::npos) return refuse("the name is not UTF-8 text");
    if (d[2 + l] != 0x00) return refuse("the name is not followed by 00");
    r.size = read_be32(d, 3 + l);
    if (d[7 + l] != 0x01) return refuse("it is not in silent mode (01)");
    const std::uint16_t count = read_be16(d, 8 + l);
    auto attributes = d.subspan(10 + l);
    // Takes the next attribute only if its id and declared length are exactly the ones asked for
    // and its value fits, then moves at past it; the attributes must therefore come in the fixed
    // order type, archived, version.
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
    // The family byte decides whether the request is for an application: 0F must go with type 24,
    // and 07 with every other type.
    const bool application = (*type)[1] == 0x0F;
    if (application != (r.variable_type == kApplicationType) || (!application && (*type)[1] != 0x07))
        return refuse("its type attribute is not F0 07 00 tt, or F0 0F 00 24 for an application");
    // The count is checked only after the type, because an application carries two attributes and
    // anything else carries three.
    if (count != (application ? 2 : 3)) return refuse("it has " + std::to_string(count) + " attributes");
    auto archived = attribute(at, 0x0003, 1);
    // The flag must be 0 or 1, and an application must always go to the archive.
    if (!archived || (*archived)[0] > 1 || (application && (*archived)[0] != 1))
        return refuse("its second attribute is not the archived flag");
    r.archived = (*archived)[0] == 1;
    if (!application) {
        auto version = attribute(at, 0x0008, 4);
        if (!version || (*version)[0] != 0 || (*version)[1] != 0 || (*version)[2] != 0)
            return refuse("its third attribute is not the version");
        // Only the last of the four version bytes is kept; the first three must be zero.
        r.version = (*version)[3];
    }
    // Bytes after the expected attributes are refused.
    if (at != attributes.size()) return refuse("bytes follow its attributes");
    return out;
}

// The code in big-endian order: 0x0004 gives 00 04.
std::array<std::uint8_t, 2> error_data(std::uint16_t code) {
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}

// A reader of the host's request bytes that remembers the first thing that did not fit.
struct Reader {
    explicit Reader(std::span<const std::uint8_t> data) : d(data) {}

    // The host's request data; at only moves forward after need has confirmed the bytes are there,
    // so it never passes d.size().
    std::span<const std::uint8_t> d;
    std::size_t at = 0;
    // The first mismatch found; once it is set, every later read fails.
    std::string problem;

    // Fails without touching problem if an earlier step already failed, so the first problem is
    // the one reported. Otherwise it fails with "it ends before ..." when fewer than n bytes
    // remain.
    bool need(std::size_t n, std::string_view what) {
        if (!problem.empty()) return false;
        if (d.size() - at < n) problem = "it ends before " + std::string(what);
        return problem.empty();
    }
    // Reads as 0 on failure, so callers can go on reading and check problem only once at the end.
    std::uint8_t byte(std::string_view what) { return need(1, what) ? d[at++] : 0; }
    std::uint16_t be16(std::string_view what) {
        if (!need(2, what)) return 0;
        at += 2;
        return read_be16(d, at - 2);
    }
    std::uint32_t be32(std::string_view what) {
        if (!need(4, what)) return 0;
        at += 4;
        return read_be32(d, at - 4);
    }
    // A mismatch sets problem but still steps past the bytes; nothing later is read anyway, since
    // need refuses once problem is set.
    void expect(std::initializer_list<std::uint8_t> bytes, std::string_view what) {
        if (!need(bytes.size(), what)) return;
        if (!std::equal(bytes.begin(), bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(at))) problem = std::string(what) + " is not as the calculator expects";
        at += bytes.size();
    }
    // 00 | L | name | 00: the empty folder and the name.
    std::vector<std::uint8_t> name() {
        // The host's request for a variable or a deletion starts with the empty folder, the name
        // length, the name and a 00 terminator.
        expect({0x00}, "the empty folder");
        const std::size_t length = byte("the name's length");
        std::vector<std::uint8_t> out;
        // An empty name is a problem, but reading goes on so the caller sees one result.
        if (length == 0 && problem.empty()) problem = "the name is empty";
        if (need(length, "the end of the name")) {
            out.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        expect({0x00}, "the name's terminator");
        return out;
    }
    // 0011 0004 F0 ff 00 tt: the variable type a request is about.
    std::uint8_t requested_type(std::uint8_t family) {
        // Fixed prefix of the request's type attribute: id 0011, length 0004, then F0.
        expect({0x00, 0x11, 0x00, 0x04, 0xF0}, "the type attribute");
        const std::uint8_t f = byte("the type attribute");
        expect({0x00}, "the type attribute");
        const std::uint8_t type = byte("the type attribute");
        // The family must be the one given, except that a variable request (family 07) may ask for
        // an application with F0 0F 00 24. The type is returned even when the attribute is wrong.
        if (problem.empty() && f != family && !(family == 0x07 && f == 0x0F && type == kApplicationType))
            problem = "the type attribute is not F0 " + hex_upper(family, 2) + " 00 tt";
        return type;
    }
    // Succeeds only if nothing went wrong and every byte was consumed.
    bool finished() {
        if (problem.empty() && at != d.size()) problem = "bytes follow its end";
        return problem.empty();
    }
};

// Builds what read_request_to_send accepts: F0 0F 00 24 for an application, F0 07 00 tt for
// anything else.
std::vector<std::uint8_t> type_attribute_value(std::uint8_t type) {
    return {0xF0, static_cast<std::uint8_t>(type == kApplicationType ? 0x0F : 0x07), 0x00, type};
}

// A variable header (0x000A): 00 | L | name | 00 | count | {id | 00 | length | value} for `ids`, in order.
std::vector<std::uint8_t> variable_header(const StoredVariable& v, std::span<const std::uint16_t> ids) {
    // Only a size guess: 8 bytes of head plus up to 16 bytes per attribute.
    std::vector<std::uint8_t> out;
    out.reserve(8 + v.name.size() + 16 * ids.size());
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(v.name.size()));
    out.insert(out.end(), v.name.begin(), v.name.end());
    out.push_back(0x00);
    // The count covers every requested id, including unknown ones.
    append_be16(out, static_cast<std::uint16_t>(ids.size()));
    // Each known id is written as id, 00, 16-bit length, value. For a 100-byte variable of type 05
    // and ids {0002, 0001}, that gives 00 02 00 00 04 F0 07 00 05 00 01 00 00 04 00 00 00 64.
    for (std::uint16_t id : ids) {
        append_be16(out, id);
        std::vector<std::uint8_t> value;
        switch (id) {
            case kSizeAttribute: append_be32(value, static_cast<std::uint32_t>(v.data.size())); break;
            case kTypeAttribute: value = type_attribute_value(v.type); break;
            case kArchivedAttribute: value = {static_cast<std::uint8_t>(v.archived ? 1 : 0)}; break;
            case kVersionAttribute: value = {0, 0, 0, v.version}; break;
            // An unknown id is followed only by the flag 01, with no length or value, just as
            // unknown parameters are answered.
            default: out.push_back(0x01); continue;  // an attribute the calculator does not have
        }
        out.push_back(0x00);
        append_be16(out, static_cast<std::uint16_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// The window and table settings are variables the calculator does not list.
bool listed(const StoredVariable& v) { return v.type < 0x0F || v.type > 0x11; }

}  // namespace

// unplug is called when a Disconnect fault is drawn, either for a buffer-size request or for a
// virtual packet's first piece.
DusbSession::DusbSession(const CalculatorConfig& config, Recording& recording, VariableStore& store, FaultPlan& faults,
                         std::function<void()> unplug)
    : config_(config), recording_(recording), store_(store), faults_(faults), unplug_(std::move(unplug)) {}

// Built once and shared by every session. Each virtual packet type from the host is paired with
// the stage its faults are drawn for and its handler; raw buffer-size requests and
// acknowledgements are handled outside this table.
const std::vector<DusbSession::HandlerEntry>& DusbSession::handlers() {
    static const std::vector<HandlerEntry> table{
        {kSetModeType, Stage::SetMode, &DusbSession::on_set_mode},
        {kParameterRequest, Stage::Parameter, &DusbSession::on_parameter_request},
        {kRequestToSend, Stage::RequestToSend, &DusbSession::on_request_to_send},
        {kContents, Stage::Contents, &DusbSession::on_contents},
        {kEndOfTransmission, Stage::EndOfTransmission, &DusbSession::on_end_of_transmission},
        {kDirectoryListing, Stage::Listing, &DusbSession::on_directory_listing},
        {kVariableRequest, Stage::VariableRequest, &DusbSession::on_variable_request},
        {kModifyVariable, Stage::Delete, &DusbSession::on_modify_variable},
    };
    return table;
}

// Linear search; nullptr for a type the calculator does not handle, in which case no fault is
// drawn for it and on_virtual_packet records a violation.
const DusbSession::HandlerEntry* DusbSession::handler_for(std::uint16_t type) {
    for (const HandlerEntry& h : handlers())
        if (h.type == type) return &h;
    return nullptr;
}

// Clears the incoming stream, the queued and pending answers, the acknowledgement count, a
// half-joined packet and the phase. last_end_ is kept, so the pause check still spans a reset.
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

// Counts the complete raw packets of type 3 or 4 in bytes, since the host must acknowledge each of
// them before the next piece goes out. A 1023-byte piece of type 3 adds one. A buffer-size grant
// (type 2), or a packet cut short, adds none.
void DusbSession::queue(std::vector<std::uint8_t> bytes, int zero_reads, bool disconnect_after) {
    // The host acknowledges every piece of virtual data it receives whole.
    std::span<const std::uint8_t> rest(bytes);
    while (rest.size() >= 5 && rest.size() >= 5 + std::size_t{read_be32(rest, 0)}) {
        if (rest[4] == 3 || rest[4] == 4) ++awaiting_acks_;
        rest = rest.subspan(5 + read_be32(rest, 0));
    }
    to_host_.push_back(Message{std::move(bytes), 0, zero_reads, disconnect_after});
}

// Moves one pending piece to the host queue. A piece marked cut is halved (1023 bytes become 511,
// never fewer than 1), queued with its disconnect flag set, and everything still pending behind it
// is dropped.
void DusbSession::queue_next_piece() {
    if (reply_pending_.empty()) return;
    Piece piece = std::move(reply_pending_.front());
    reply_pending_.pop_front();
    if (piece.cut) {
        piece.bytes.resize(std::max<std::size_t>(piece.bytes.size() / 2, 1));
        reply_pending_.clear();
    }
    queue(std::move(piece.bytes), piece.zero_reads, piece.cut);
}

// A 2000-byte answer with the default piece size of 1018 becomes a 2006-byte virtual packet cut
// into pieces of 1018 and 988. The first is queued now if nothing else is going out, and the
// second follows the host's acknowledgement. Zero-length reads and the cut apply only to the first
// piece, and a cut answer keeps only that piece.
void DusbSession::send_virtual(std::uint16_t type, std::span<const std::uint8_t> data, int zero_reads, bool cut) {
    // Answers follow one another: a new one waits behind the pieces of the one still going out.
    const bool idle = reply_pending_.empty() && awaiting_acks_ == 0;
    // The configured piece size is capped at kLargestRawPayload.
    auto pieces = pieces_of(virtual_bytes(type, data), std::min(config_.reply_piece_size, kLargestRawPayload));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        reply_pending_.push_back(Piece{std::move(pieces[i]), i == 0 ? zero_reads : 0, i == 0 && cut});
        if (i == 0 && cut) break;
    }
    if (idle) queue_next_piece();
}

// Errors bypass the fault plan.
void DusbSession::send_error(std::uint16_t code) { send_virtual(kError, error_data(code)); }

void DusbSession::answer(const std::optional<ReplyFault>& fault, std::uint16_t type, std::span<const std::uint8_t> data) {
    answer(fault, {Packet{type, {data.begin(), data.end()}}});
}

// With no fault, every packet is sent in order. A fault's kind decides instead what, if anything,
// goes out in place of or around those packets.
void DusbSession::answer(const std::optional<ReplyFault>& fault, const std::vector<Packet>& packets) {
    auto send_all = [&] {
        for (const Packet& p : packets) send_virtual(p.type, p.data);
    };
    if (!fault) return send_all();
    switch (fault->kind) {
        case ReplyFault::Kind::Silence: return;
        // The fault's own type and bytes replace the whole answer.
        case ReplyFault::Kind::VirtualPacket: return send_virtual(fault->type, fault->bytes);
        // Queued exactly as given; acknowledgements are expected only for the complete type 3 or 4
        // packets it happens to contain.
        case ReplyFault::Kind::RawBytes: return queue(fault->bytes);
        // A virtual packet of kOversizedVirtual bytes, with a head that names the first packet's
        // type and announces 0 data bytes, filled with 5A. Cut into pieces of 0x100000 bytes, it
        // goes out as nine pieces: eight full ones and a last of one byte.
        case ReplyFault::Kind::OversizedVirtual: {
            std::vector<std::uint8_t> big(kOversizedVirtual, 0x5A);
            auto header = virtual_bytes(packets.front().type, {});
            std::copy(header.begin(), header.end(), big.begin());
            for (auto& piece : pieces_of(big, kLargestRawPayload)) reply_pending_.push_back(Piece{std::move(piece)});
            return queue_next_piece();
        }
        case ReplyFault::Kind::DisconnectMidReply: {
            // Half of the answer's packets go out whole, then half of the next one, and the cable is pulled.
            const std::size_t whole = packets.size() / 2;
            for (std::size_t i = 0; i < whole; ++i) send_virtual(packets[i].type, packets[i].data);
            return send_virtual(packets[whole].type, packets[whole].data, 0, true);
        }
        // Only the first packet gets the fault's zero-length reads; the rest follow unchanged.
        case ReplyFault::Kind::ZeroLengthReads:
            send_virtual(packets.front().type, packets.front().data, fault->count);
            for (std::size_t i = 1; i < packets.size(); ++i) send_virtual(packets[i].type, packets[i].data);
            return;
        // count delay acknowledgements go before the first packet, or before every packet for
        // DelayEach. With count 2 and two packets, DelayEach sends D D P1 D D P2.
        case ReplyFault::Kind::Delay:
        case ReplyFault::Kind::DelayEach: {
            std::vector<std::uint8_t> delay;
            append_be32(delay, fault->delay_us);
            const bool each = fault->kind == ReplyFault::Kind::DelayEach;
            for (std::size_t p = 0; p < packets.size(); ++p) {
                if (p == 0 || each)
                    for (int i = 0; i < fault->count; ++i) send_virtual(kDelayAcknowledgement, delay);
                send_virtual(packets[p].type, packets[p].data);
            }
            return;
        }
        // These kinds are handled in on_buffer_size_request and on_virtual_piece, and a packet
        // that draws them is never dispatched; the cases complete the switch.
        case ReplyFault::Kind::AcknowledgeWithType:
        case ReplyFault::Kind::Disconnect: return;  // acted on when the first piece arrived
    }
}

// ---------------------------------------------------------------------------------------------------
// The host's bytes.

void DusbSession::host_wrote(std::span<const std::uint8_t> bytes) {
    // An empty write is the zero-length packet. It is always counted, but it ends a transfer only
    // if one is due, and then the packet held back for it is parsed.
    if (bytes.empty()) {
        ++recording_.zero_length_packets;
        if (!zero_length_due_) return violation("zero-length packet where no transfer needed one");
        zero_length_due_ = false;
        head_released_ = true;
        return parse_out_stream();
    }
    // Bytes arriving while a zero-length packet is due.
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

// Reads whole raw packets from out_head_ for as long as they are complete, and keeps a partial one
// for the next write.
void DusbSession::parse_out_stream() {
    for (;;) {
        const std::size_t available = out_stream_.size() - out_head_;
        if (available < 5) break;
        auto head = std::span<const std::uint8_t>(out_stream_).subspan(out_head_);
        const std::size_t n = read_be32(head, 0);
        // The length cannot be trusted to find the next packet's start, so everything buffered is
        // dropped.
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
        // The release covers one packet only; the next one that fills whole USB packets needs its
        // own zero-length packet.
        head_released_ = false;
        const std::uint8_t type = head[4];
        // The payload is copied because a handler may clear out_stream_ (reset does), which would
        // leave a span into it dangling.
        std::vector<std::uint8_t> payload(head.begin() + 5, head.begin() + 5 + static_cast<std::ptrdiff_t>(n));
        out_head_ += 5 + n;
        on_raw_packet(type, payload);
        // Stops when a handler left the stream empty, as reset leaves it.
        if (out_stream_.empty()) return;  // unplugged meanwhile
    }
    // Compaction: a fully read buffer is cleared. Otherwise, once more than 4096 bytes and more
    // than half the buffer have been read, the read prefix is erased, which keeps the buffer
    // bounded without erasing after every packet.
    if (out_head_ == out_stream_.size()) {
        out_stream_.clear();
        out_head_ = 0;
    } else if (out_head_ > 4096 && out_head_ * 2 > out_stream_.size()) {
        out_stream_.erase(out_stream_.begin(), out_stream_.begin() + static_cast<std::ptrdiff_t>(out_head_));
        out_head_ = 0;
    }
}

// The host may send types 1, 3, 4 and 5. Type 2 is only the calculator's grant, so receiving it
// falls to the violation below.
void DusbSession::on_raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (config_.record_traffic) recording_.raw_packets.push_back({type, {payload.begin(), payload.end()}});
    switch (type) {
        case 1: return on_buffer_size_request(payload);
        case 3:
        case 4: return on_virtual_piece(type, payload);
        case 5:
            // A wrong payload is noted, but the packet still counts as an acknowledgement.
            if (!std::equal(payload.begin(), payload.end(), kAck.begin(), kAck.end()))
                violation("acknowledgement with unexpected payload");
            // An acknowledgement with nothing outstanding changes nothing else.
            if (awaiting_acks_ == 0) return violation("acknowledgement of nothing");
            --awaiting_acks_;
            return queue_next_piece();
        default: return violation("unexpected raw packet type 0x" + hex_upper(type, 2));
    }
}

// A fault is drawn for every buffer-size request, even a malformed one, and the request is
// answered in any case with a type-2 packet holding granted_buffer_size.
void DusbSession::on_buffer_size_request(std::span<const std::uint8_t> payload) {
    auto fault = faults_.next(config_.faults, Stage::BufferSize);
    if (payload.size() != 4) {
        violation("buffer-size request with " + std::to_string(payload.size()) + " payload bytes");
    } else {
        if (config_.record_traffic) recording_.buffer_size_requests.push_back(read_be32(payload, 0));
    }
    if (fault && fault->kind == ReplyFault::Kind::Disconnect) return unplug_();
    std::vector<std::uint8_t> granted;
    append_be32(granted, config_.granted_buffer_size);
    if (!fault) return queue(raw_packet(2, granted));
    switch (fault->kind) {
        case ReplyFault::Kind::Silence: return;
        case ReplyFault::Kind::RawBytes: return queue(fault->bytes);
        case ReplyFault::Kind::ZeroLengthReads: return queue(raw_packet(2, granted), fault->count);
        // The 9-byte grant is cut to 4 bytes, after which the connection drops.
        case ReplyFault::Kind::DisconnectMidReply: {
            auto packet = raw_packet(2, granted);
            packet.resize(packet.size() / 2);
            return queue(std::move(packet), 0, true);
        }
        default: return queue(raw_packet(2, granted));  // the other faults concern virtual packets
    }
}

// Joins the pieces of one virtual packet in assembling_, acknowledges each accepted piece, and
// passes the whole packet on when a type-4 piece arrives.
void DusbSession::on_virtual_piece(std::uint8_t type, std::span<const std::uint8_t> payload) {
    // The host must wait until every piece of the calculator's answer has been acknowledged before
    // it sends data.
    if (awaiting_acks_ > 0) violation("virtual data while our own answer awaits acknowledgement");
    // The limit is never below 16. A 1020-byte piece under the default grant of 1024 passes this
    // check but is refused below, for being over kAcceptedPiece.
    if (payload.size() > std::max<std::size_t>(config_.granted_buffer_size, 16))
        violation("piece of " + std::to_string(payload.size()) + " bytes exceeds the granted " +
                  std::to_string(config_.granted_buffer_size));
    if (payload.empty()) violation("empty virtual data piece");

    // On the first piece of a packet, the fault is drawn for the stage of the type in its bytes 4
    // and 5, if it has six bytes.
    if (assembling_.empty()) {
        ignoring_rest_ = false;
        current_fault_.reset();
        if (payload.size() >= 6) {
            if (const HandlerEntry* h = handler_for(read_be16(payload, 4))) current_fault_ = faults_.next(config_.faults, h->stage);
        }
        if (current_fault_ && current_fault_->kind == ReplyFault::Kind::Disconnect) return unplug_();
        // The reservation is capped at kOversizedVirtual, so a huge announced length does not
        // reserve that much.
        if (payload.size() >= 4)
            assembling_.reserve(std::min<std::size_t>(6 + std::size_t{read_be32(payload, 0)}, kOversizedVirtual));
        // The acknowledgement payload goes out under the fault's raw type instead of 5, and the
        // rest of the packet is neither acknowledged nor dispatched.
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
    // Each piece is acknowledged at once, before the packet is complete.
    if (!ignoring_rest_) queue(raw_packet(5, kAck));
    // A type-4 piece ends the packet. An ignored packet is dropped here, with its fault, and the
    // next piece starts afresh.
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

// Takes the fault drawn for this packet, so a later packet starts with none.
void DusbSession::on_virtual_packet(std::span<const std::uint8_t> bytes) {
    auto fault = std::move(current_fault_);
    current_fault_.reset();
    if (bytes.size() < 6) return violation("virtual packet shorter than its header");
    const std::uint32_t announced = read_be32(bytes, 0);
    const std::uint16_t type = read_be16(bytes, 4);
    auto data = bytes.subspan(6);
    // A wrong announced length is only a violation; the handler is given the data as it came.
    if (announced != data.size())
        violation("virtual packet 0x" + hex_upper(type, 4) + " announces " + std::to_string(announced) +
                  " bytes and carries " + std::to_string(data.size()));
    if (config_.record_traffic) recording_.virtual_packets.push_back({type, {data.begin(), data.end()}});

    const HandlerEntry* handler = handler_for(type);
    // An unknown type gets no answer.
    if (handler == nullptr) return violation("unexpected virtual packet type 0x" + hex_upper(type, 4));
    (this->*(handler->handle))(data, fault);
}

// ---------------------------------------------------------------------------------------------------
// The answers.

void DusbSession::on_set_mode(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (!std::equal(data.begin(), data.end(), kSetMode.begin(), kSetMode.end())) violation("set mode with unexpected data");
    // The mode acknowledgement goes through answer, so a SetMode fault can change it.
    answer(fault, kModeAcknowledgement, std::array<std::uint8_t, 4>{0x00, 0x00, 0x07, 0xD0});
}

// The reply repeats the request's count. For id 0005 with the default five-byte identity, the
// entry is 00 05 00 00 05 followed by those five bytes.
void DusbSession::on_parameter_request(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // [count (2)] [id (2)] ... answered as [count (2)] {[id (2)] [error (1)] [length (2)] [value]}; an
    // unknown parameter has error 1 and no length or value. The screen is larger than its length field
    // can say: the field holds the low 16 bits.
    if (data.size() < 2 || data.size() != 2 + 2 * std::size_t{read_be16(data, 0)})
        return violation("parameter request whose count does not match its length");
    std::vector<std::uint8_t> reply;
    append_be16(reply, read_be16(data, 0));
    for (std::size_t at = 2; at < data.size(); at += 2) {
        const std::uint16_t id = read_be16(data, at);
        std::vector<std::uint8_t> value;
        bool known = true;
        switch (id) {
            case kIdentityParameter: value = config_.identity; break;
            case kProductNameParameter: value.assign(config_.product_name.begin(), config_.product_name.end()); break;
            case kHardwareVersionParameter: append_be16(value, config_.hardware_version); break;
            case kOsVersionParameter:
            case kBootVersionParameter: {
                // Versions go out as 00, major, minor, patch: 5.8.2 becomes 00 05 08 02.
                const CalculatorVersion& v = id == kOsVersionParameter ? config_.os_version : config_.boot_version;
                value = {0x00, v.major, v.minor, v.patch};
                break;
            }
            // A version with no build number makes its build parameter unknown.
            case kOsBuildParameter:
            case kBootBuildParameter: {
                const CalculatorVersion& v = id == kOsBuildParameter ? config_.os_version : config_.boot_version;
                known = v.build.has_value();
                if (known) append_be16(value, *v.build);
                break;
            }
            // The byte is 1 while the batteries are fine and 0 when they are low.
            case kBatteryParameter: value = {static_cast<std::uint8_t>(config_.battery_low ? 0 : 1)}; break;
            case kExamModeParameter: value = {static_cast<std::uint8_t>(config_.exam_mode ? 1 : 0)}; break;
            case kPythonParameter:
                known = config_.python.has_value();
                if (known) value = {static_cast<std::uint8_t>(*config_.python ? 1 : 0)};
                break;
            case kFreeRamParameter:
            case kFreeArchiveParameter:
                append_be32(value, 0);
                append_be32(value, static_cast<std::uint32_t>(id == kFreeRamParameter ? store_.free_ram() : store_.free_archive()));
                break;
            // Each 16-bit pixel goes out low byte first, unlike every other number here.
            case kScreenParameter:
                for (std::uint16_t pixel : home_screen()) {
                    value.push_back(static_cast<std::uint8_t>(pixel & 0xFF));
                    value.push_back(static_cast<std::uint8_t>(pixel >> 8));
                }
                break;
            default: known = false;
        }
        // Unknown parameters get id, 01 and nothing else.
        if (!known) {
            append_be16(reply, id);
            reply.push_back(0x01);
            continue;
        }
        append_be16(reply, id);
        reply.push_back(0x00);
        // Only the low 16 bits of the length fit: a value of 0x12C00 bytes would be announced as
        // 2C00.
        append_be16(reply, static_cast<std::uint16_t>(value.size() & 0xFFFF));
        reply.insert(reply.end(), value.begin(), value.end());
    }
    answer(fault, kParameterData, reply);
}

void DusbSession::on_request_to_send(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // A request that overlaps an unfinished transfer is noted but still handled, and anything half
    // received is dropped.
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
        // A malformed request is answered with an error that no fault replaces.
        return send_error(kErrorInvalidArgument);
    }
    const TransferRequest& r = read.request;
    if (config_.record_traffic) recording_.requests.push_back(r);
    // The store's refusal code (for example, not enough memory) becomes the error packet's code.
    if (auto refused = store_.refuses(r.name, r.variable_type, r.archived, r.size)) return send_error(*refused);
    // The variable starts with empty data; on_contents fills it in and checks its size against
    // expected_size_.
    receiving_ = StoredVariable{r.name, r.variable_type, r.archived, r.version, {}};
    expected_size_ = r.size;
    phase_ = Phase::AwaitingContents;
    answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
}

// Contents are recorded even when they come out of turn.
void DusbSession::on_contents(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (config_.record_traffic) recording_.contents.emplace_back(data.begin(), data.end());
    if (phase_ != Phase::AwaitingContents || !receiving_) {
        violation("variable contents without an accepted request to send");
        return send_error(kErrorTransmission);
    }
    // Contents of a size other than the one announced are refused, and the session returns to
    // Idle.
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
    // The variable is stored before any answer, so even a Silence fault leaves it in the store.
    store_.put(std::move(variable));
    phase_ = Phase::AwaitingEnd;
    // With no configured fault, an application gets two delay acknowledgements of 10000 µs before
    // its data acknowledgement; a configured fault replaces those delays.
    if (!fault && application) return answer(ReplyFault::delays(kApplicationDelays, kApplicationDelayUs), kDataAcknowledgement,
                                             std::array<std::uint8_t, 1>{0x01});
    answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
}

void DusbSession::on_end_of_transmission(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    if (!data.empty()) violation("end of transmission with data");
    // The phase returns to Idle whatever it was, and the time is kept for the next request's pause
    // check.
    ++recording_.end_of_transmissions;
    phase_ = Phase::Idle;
    // Without a fault, or under Silence, the host gets only the raw acknowledgement sent in
    // on_virtual_piece.
    last_end_ = std::chrono::steady_clock::now();
    // The calculator answers an end of transmission with nothing but the raw acknowledgement.
    if (fault && fault->kind != ReplyFault::Kind::Silence) answer(fault, kDataAcknowledgement, {});
}

// Answers one variable header per listed variable in store order, each with the requested
// attribute ids, then an end of transmission; an empty store sends only the end.
void DusbSession::on_directory_listing(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // [count (4)] [attribute ids (2 each)] 00 01 00 01 00 01 01
    Reader r(data);
    const std::uint32_t count = r.be32("the attribute count");
    std::vector<std::uint16_t> ids;
    // At most 64 ids are read. With a larger count, the ids left over meet the tail check and the
    // request is refused.
    for (std::uint32_t i = 0; i < count && i < 64 && r.problem.empty(); ++i) ids.push_back(r.be16("the attribute ids"));
    r.expect({0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01}, "the listing's tail");
    if (!r.finished()) {
        violation("directory listing request not in the calculator's format: " + r.problem);
        return send_error(kErrorInvalidArgument);
    }
    std::vector<Packet> packets;
    for (const StoredVariable& v : store_.variables())
        if (listed(v)) packets.push_back({kVariableHeader, variable_header(v, ids)});
    packets.push_back({kEndOfTransmission, {}});
    answer(fault, packets);
}

// The found variable is answered as its header followed by its contents, both going through answer
// so a fault can alter them.
void DusbSession::on_variable_request(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // 00 | L | name | 00 | 01 FF FF FF FF | count (2) | ids | 0001 | 0011 0004 F0 07 00 tt | 00 00
    Reader r(data);
    const auto name = r.name();
    r.expect({0x01, 0xFF, 0xFF, 0xFF, 0xFF}, "the request's mode");
    const std::uint16_t count = r.be16("the attribute count");
    std::vector<std::uint16_t> ids;
    for (std::uint16_t i = 0; i < count && r.problem.empty(); ++i) ids.push_back(r.be16("the attribute ids"));
    r.expect({0x00, 0x01}, "the count of type attributes");
    // Accepts either a variable family (07) or an application (0F with type 24).
    const std::uint8_t type = r.requested_type(0x07);
    r.expect({0x00, 0x00}, "the request's end");
    if (!r.finished()) {
        violation("variable request not in the calculator's format: " + r.problem);
        return send_error(kErrorInvalidArgument);
    }
    // A variable it does not hold is refused as an invalid name (a fault still replaces that answer).
    const StoredVariable* v = store_.find(name, type);
    // A missing variable gets an error packet, but through answer, so a configured fault still
    // applies.
    if (v == nullptr) return answer(fault, kError, error_data(kErrorInvalidArgument));
    answer(fault, {Packet{kVariableHeader, variable_header(*v, ids)}, Packet{kContents, v->data}});
}

void DusbSession::on_modify_variable(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault) {
    // Deleting: 00 | L | name | 00 | 0001 | 0011 0004 F0 0B 00 tt | 01 00 00 00 00
    Reader r(data);
    const auto name = r.name();
    r.expect({0x00, 0x01}, "the count of type attributes");
    // Deletion uses family 0B, and there is no application exception as there is for requests.
    const std::uint8_t type = r.requested_type(0x0B);
    r.expect({0x01, 0x00, 0x00, 0x00, 0x00}, "the deletion's end");
    if (!r.finished()) {
        violation("deletion not in the calculator's format: " + r.problem);
        return send_error(kErrorInvalidArgument);
    }
    // A fault that replaces the answer leaves the variable where it is; one that only delays it does not.
    const bool replaced =
        fault && fault->kind != ReplyFault::Kind::Delay && fault->kind != ReplyFault::Kind::DelayEach &&
        fault->kind != ReplyFault::Kind::ZeroLengthReads;
    // Faults other than delays and zero-length reads replace the answer, and the variable stays in
    // the store.
    if (replaced) return answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
    // A variable that is not there is answered as an invalid argument.
    if (!store_.remove(name, type)) return answer(fault, kError, error_data(kErrorInvalidArgument));
    // Removing an application makes the calculator reorganise its archive before it answers.
    if (!fault && type == kApplicationType)
        return answer(ReplyFault::delays(kApplicationDelays, kApplicationDelayUs), kDataAcknowledgement,
                      std::array<std::uint8_t, 1>{0x01});
    // A delay or zero-length-reads fault still lets the deletion happen, and only changes how the
    // acknowledgement arrives.
    answer(fault, kDataAcknowledgement, std::array<std::uint8_t, 1>{0x01});
}

}  // namespace corvane::sim
