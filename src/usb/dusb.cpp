/*
 * Implements DUSB framing over the bulk endpoints. A raw packet is a 4-byte big-endian payload
 * length, a type byte and the payload. Incoming bytes gather in connection.receive_buffer, and
 * receive_raw_packet cuts one packet at a time from its front, leaving any later bytes for the
 * next call. A virtual packet (4-byte length, 2-byte type, data) travels as raw pieces of at most
 * the negotiated size, and each piece is acknowledged before the next one moves.
 * negotiate_buffer_size stores the calculator's grant in max_raw_payload, which sizes later
 * outgoing pieces. receive_answer waits out delay acknowledgements against the budget that
 * begin_operation resets, and expect_virtual_packet turns error packets into sentences for the
 * user.
 */
#include "usb/dusb.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/wipe.h"

namespace corvane::usb::dusb {
namespace {

constexpr std::string_view kCorruptPacket =
    "Received a corrupt packet from the calculator. Unplug and reconnect it, then try again.";
constexpr std::string_view kOversizedResponse =
    "The calculator sent an oversized response; aborting to protect memory. Unplug and reconnect it, then try "
    "again.";
constexpr std::string_view kTruncatedVirtualPacket = "Received a truncated virtual packet from the calculator";
constexpr std::string_view kWriteStalled = "USB write stalled while sending data to the calculator";
constexpr std::string_view kBadNegotiationReply =
    "Unexpected response from the calculator during buffer-size negotiation. Unplug and reconnect it, then try "
    "again.";
constexpr std::string_view kZeroBufferSize = "Calculator allocated a zero-size transfer buffer";

// Fills until the receive buffer holds at least `wanted` bytes.
Result<> fill_to(CalculatorConnection& connection, std::size_t wanted) {
    // Each call of fill_receive_buffer adds at least one byte or fails, so this loop ends.
    while (connection.receive_buffer.size() < wanted) {
        if (auto filled = fill_receive_buffer(connection); !filled) return filled;
    }
    return {};
}

// Writes a whole raw packet, continuing where a partial write stopped, and ends the transfer with a
// zero-length packet when its length is a multiple of the USB packet size.
Result<> write_all(CalculatorConnection& connection, std::span<std::uint8_t> packet) {
    std::size_t sent = 0;
    while (sent < packet.size()) {
        auto rest = packet.subspan(sent);
        auto moved = bulk_result(connection.handle().bulk_transfer(kEndpointOut, rest, kTransferTimeoutMs));
        if (!moved) return fail(describe_usb_error(stage::kSending, moved.error()));
        // A write that reports no error but moves nothing would otherwise repeat forever.
        if (*moved == 0) return fail(std::string(kWriteStalled));
        // The min keeps `sent` from running past the packet if a transfer reports more than it was
        // offered.
        sent += std::min(*moved, rest.size());
    }
    // For example, a 64- or 128-byte packet gets the extra zero-length packet, while a 69-byte one
    // does not.
    if (packet.size() % kUsbPacketSize == 0) {
        auto ended = bulk_result(connection.handle().bulk_transfer(kEndpointOut, {}, kTransferTimeoutMs));
        if (!ended) return fail(describe_usb_error(stage::kSending, ended.error()));
    }
    return {};
}

}  // namespace

Result<> fill_receive_buffer(CalculatorConnection& connection) {
    std::array<std::uint8_t, kWholePieceRead> buffer{};
    // The clamp keeps the chunk inside the stack buffer: a read_size of 0 still reads 1 byte, and
    // anything above 1024 reads 1024.
    const auto chunk = std::span(buffer).first(std::clamp<std::size_t>(connection.read_size, 1, kWholePieceRead));
    // Up to kMaxEmptyReads zero-byte transfers are tolerated before they count as a time-out,
    // while a transfer error ends at once. The first transfer that moves any bytes appends them
    // and returns.
    for (int empty_reads = 0; empty_reads < kMaxEmptyReads; ++empty_reads) {
        auto moved = bulk_result(connection.handle().bulk_transfer(kEndpointIn, chunk, kTransferTimeoutMs));
        if (!moved) return fail(describe_usb_error(stage::kReading, moved.error()));
        if (*moved > 0) {
            connection.receive_buffer.append(chunk.first(std::min(*moved, chunk.size())));
            return {};
        }
    }
    return fail(describe_usb_error(stage::kReading, UsbErrorKind::Timeout));
}

Result<> send_raw_packet(CalculatorConnection& connection, std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet;
    packet.reserve(kRawHeaderSize + payload.size());
    append_be32(packet, static_cast<std::uint32_t>(payload.size()));
    packet.push_back(type);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return write_all(connection, packet);
}

Result<RawPacket> receive_raw_packet(CalculatorConnection& connection) {
    if (auto filled = fill_to(connection, kRawHeaderSize); !filled) return std::unexpected(filled.error());
    auto head = connection.receive_buffer.view();
    std::size_t length = read_be32(head, 0);
    // The length is checked before waiting for the body, so a header claiming 0xFFFFFFFF fails at
    // once instead of blocking on reads that never come.
    if (length > kMaxRawPayload) return fail(std::string(kCorruptPacket));
    if (auto filled = fill_to(connection, kRawHeaderSize + length); !filled) return std::unexpected(filled.error());

    auto bytes = connection.receive_buffer.view();
    RawPacket packet;
    // Byte 4 is the type, after the 4-byte length.
    packet.type = bytes[4];
    packet.payload.assign(bytes.begin() + kRawHeaderSize,
                          bytes.begin() + static_cast<std::ptrdiff_t>(kRawHeaderSize + length));
    // Only this packet's bytes are consumed; bytes of the next packet that came in the same
    // transfer stay buffered.
    connection.receive_buffer.consume(kRawHeaderSize + length);
    return packet;
}

Result<> send_virtual_packet(CalculatorConnection& connection, std::uint16_t type, std::span<const std::uint8_t> data,
                             const PieceCallback& on_piece) {
    // The virtual packet is the 6-byte header followed by the data; each piece is copied straight from
    // them into one reused raw-packet buffer instead of building the whole virtual packet first.
    std::vector<std::uint8_t> header;
    append_be32(header, static_cast<std::uint32_t>(data.size()));
    append_be16(header, type);
    const std::size_t total = kVirtualHeaderSize + data.size();
    // copy_range appends the bytes [from, from + length) of the virtual stream, header first and
    // then data. With pieces of 1018 and 2000 data bytes, the first piece is the 6 header bytes
    // plus data[0..1012), and the second is data[1012..2000).
    auto copy_range = [&](std::vector<std::uint8_t>& out, std::size_t from, std::size_t length) {
        if (from < kVirtualHeaderSize) {
            std::size_t n = std::min(length, kVirtualHeaderSize - from);
            out.insert(out.end(), header.begin() + static_cast<std::ptrdiff_t>(from),
                       header.begin() + static_cast<std::ptrdiff_t>(from + n));
            from += n;
            length -= n;
        }
        auto part = data.subspan(from - kVirtualHeaderSize, length);
        out.insert(out.end(), part.begin(), part.end());
    };

    // A grant of 1024 gives pieces of 1018, and a grant of 8 is raised to 16.
    const std::size_t piece_size = std::clamp(connection.max_raw_payload, kMinPieceSize, kMaxPieceSize);
    std::vector<std::uint8_t> raw_packet;
    // The buffer holds a piece of the file (for a small file, all of it): wiped whichever way this ends.
    // Each piece is wiped before the next replaces it, so nothing is left past the current one.
    WipeOnExit piece_wipe(raw_packet);
    raw_packet.reserve(kRawHeaderSize + std::min(piece_size, total));
    for (std::size_t offset = 0; offset < total;) {
        const std::size_t length = std::min(piece_size, total - offset);
        const bool last = offset + length == total;
        // The previous piece is overwritten before the buffer is cleared and refilled, so its
        // bytes do not linger in the reused allocation.
        wipe(raw_packet);
        raw_packet.clear();
        append_be32(raw_packet, static_cast<std::uint32_t>(length));
        // The length field counts only this piece. Only the final piece is typed kVirtualDataLast.
        raw_packet.push_back(last ? raw::kVirtualDataLast : raw::kVirtualData);
        copy_range(raw_packet, offset, length);
        if (auto sent = write_all(connection, raw_packet); !sent) return sent;
        offset += length;

        // The next piece is sent only after the calculator acknowledges this one.
        auto ack = receive_raw_packet(connection);
        if (!ack) return std::unexpected(ack.error());
        if (ack->type != raw::kAcknowledgement)
            return fail("Protocol error: expected acknowledgement from the calculator, got raw packet type 0x" +
                        hex_upper(ack->type, 2));
        if (on_piece) {
            // Only data bytes are counted: after a first piece of 1018, 1012 are reported.
            std::size_t covered = offset > kVirtualHeaderSize ? offset - kVirtualHeaderSize : 0;
            on_piece(std::min(covered, data.size()));
        }
    }
    return {};
}

WholePieceReads::WholePieceReads(CalculatorConnection& connection)
    : connection_(connection), before_(connection.read_size) {
    // The previous read_size is saved by the constructor and restored by the destructor, so nested
    // instances unwind in reverse order.
    connection_.read_size = kWholePieceRead;
}

WholePieceReads::~WholePieceReads() { connection_.read_size = before_; }

Result<VirtualPacket> receive_virtual_packet(CalculatorConnection& connection, const PieceCallback& on_piece) {
    std::vector<std::uint8_t> accumulated;
    int empty_pieces = 0;
    for (;;) {
        auto piece = receive_raw_packet(connection);
        if (!piece) return std::unexpected(piece.error());
        if (piece->type != raw::kVirtualData && piece->type != raw::kVirtualDataLast)
            return fail("Protocol error: expected virtual data from the calculator, got raw packet type 0x" +
                        hex_upper(piece->type, 2));
        // A calculator never sends empty pieces; a device that keeps sending them would hold us here.
        if (piece->payload.empty() && piece->type == raw::kVirtualData && ++empty_pieces > kMaxEmptyPieces)
            return fail(std::string(kCorruptPacket));
        // This is checked before appending, so the gathered bytes never pass kMaxVirtualPacket.
        if (accumulated.size() + piece->payload.size() > kMaxVirtualPacket) return fail(std::string(kOversizedResponse));
        if (accumulated.empty()) {
            if (piece->type == raw::kVirtualDataLast) {
                accumulated = std::move(piece->payload);  // one piece: nothing to join
            } else {
                // Room for what the first piece announces, up to what a calculator's answers ever hold: a
                // claim of megabytes in five bytes makes us reserve no more than that; more grows as it comes.
                if (piece->payload.size() >= 4)
                    accumulated.reserve(std::min<std::size_t>(kVirtualHeaderSize + read_be32(piece->payload, 0),
                                                              kReceiveReservation));
                accumulated.insert(accumulated.end(), piece->payload.begin(), piece->payload.end());
            }
        } else {
            accumulated.insert(accumulated.end(), piece->payload.begin(), piece->payload.end());
        }
        // Each piece is acknowledged after it is stored and before the next is read; the
        // calculator waits for this before sending more.
        if (auto acked = send_raw_packet(connection, raw::kAcknowledgement, kAcknowledgementPayload); !acked)
            return std::unexpected(acked.error());
        // Here the count given to on_piece includes the 6-byte virtual header.
        if (on_piece) on_piece(accumulated.size());
        if (piece->type == raw::kVirtualDataLast) break;
    }
    // Fewer than 6 bytes cannot hold the length and type, even when the pieces ended properly.
    if (accumulated.size() < kVirtualHeaderSize) return fail(std::string(kTruncatedVirtualPacket));

    const std::size_t announced = read_be32(accumulated, 0);
    VirtualPacket packet;
    packet.type = read_be16(accumulated, 4);
    // More than announced is cut to the announced length; less is accepted as it arrived.
    const std::size_t length = std::min(announced, accumulated.size() - kVirtualHeaderSize);
    accumulated.resize(kVirtualHeaderSize + length);
    accumulated.erase(accumulated.begin(), accumulated.begin() + kVirtualHeaderSize);
    packet.data = std::move(accumulated);
    return packet;
}

// Call this at the start of each operation; otherwise waits from earlier operations count against
// kMostWaitedPerOperation.
void begin_operation(CalculatorConnection& connection) { connection.waited = {}; }

Result<VirtualPacket> receive_answer(CalculatorConnection& connection, const PieceCallback& on_piece) {
    for (int delays = 0;; ++delays) {
        auto packet = receive_virtual_packet(connection, on_piece);
        // A failure, any packet that is not a delay, or the 17th delay in a row (after 16 waited
        // out) is handed back as is.
        if (!packet || packet->type != vtype::kDelayAcknowledgement || delays == kMaxDelaysInARow) return packet;
        // A delay packet without 4 data bytes counts as no wait. A request of 1,000,000 µs is cut
        // to 400 ms.
        const std::uint32_t micros = packet->data.size() >= 4 ? read_be32(packet->data, 0) : 0;
        const auto delay = std::min<std::chrono::microseconds>(std::chrono::microseconds(micros), kLongestDelay);
        // The budget is checked before waiting, so the total never passes 30 seconds: 29.8 s
        // waited plus 0.4 s fails.
        if (connection.waited + delay > kMostWaitedPerOperation) return fail(std::string(kKeptAskingToWait));
        connection.wait_clock->wait(delay);
        connection.waited += delay;
    }
}

// For example, "deletion" with code 0x0006 gives the archived sentence, while "connection
// handshake" with 0x0006 gives the general advice, because that code speaks of a variable. Code
// 0x000C applies to any exchange.
std::string rejection_message(std::string_view what, std::uint16_t code) {
    // The calculator's error codes that tell the user something of their own; every other code gets the
    // general advice.
    // Some speak of the variable an exchange is about, and only such exchanges get them.
    struct Advice {
        std::uint16_t code;
        bool about_a_variable;
        std::string_view sentence;
    };
    static constexpr Advice kAdvice[] = {
        {0x0004, true, "The calculator does not accept this variable's name."},
        {0x0006, true, "The variable is archived and cannot be deleted from the archive."},
        {0x000C, false, "It is out of memory: delete or archive something on it, then try again."},
        {0x0012, true, "The variable is locked on the calculator."},
        {0x0034, false, "It is busy: go to the home screen (press [2nd] [quit]), then try again."},
    };
    static constexpr std::string_view kVariableExchanges[] = {"transfer request", "file data", "variable request",
                                                               "deletion"};
    const bool about_a_variable = std::find(std::begin(kVariableExchanges), std::end(kVariableExchanges), what) !=
                                  std::end(kVariableExchanges);
    std::string_view advice =
        "Make sure it is on the home screen (not inside an app, menu, or a running program) and has enough free "
        "memory, then try again.";
    // The codes in kAdvice differ, so at most one entry replaces the general advice.
    for (const Advice& a : kAdvice)
        if (a.code == code && (about_a_variable || !a.about_a_variable)) advice = a.sentence;
    return "The calculator rejected the " + std::string(what) + " (DUSB error 0x" + hex_upper(code, 4) + "). " +
           std::string(advice);
}

Result<std::vector<std::uint8_t>> expect_virtual_packet(CalculatorConnection& connection, std::uint16_t expected,
                                                       std::string_view what, const PieceCallback& on_piece) {
    auto packet = receive_answer(connection, on_piece);
    if (!packet) return std::unexpected(packet.error());
    if (packet->type == vtype::kError)
        return fail(rejection_message(what, packet->data.size() >= 2 ? read_be16(packet->data, 0) : 0));
    if (packet->type == expected) return std::move(packet->data);
    return fail("Protocol error during " + std::string(what) + ": expected virtual packet 0x" + hex_upper(expected, 4) +
                ", got 0x" + hex_upper(packet->type, 4));
}

// Asks for 1024 bytes. The reply must be a buffer-size allocation with at least 4 payload bytes,
// and the grant is capped at what was asked: 2048 gives 1024, and 512 stays 512.
Result<> negotiate_buffer_size(CalculatorConnection& connection) {
    std::vector<std::uint8_t> request;
    append_be32(request, kRequestedBufferSize);
    if (auto sent = send_raw_packet(connection, raw::kBufferSizeRequest, request); !sent) return sent;

    auto reply = receive_raw_packet(connection);
    if (!reply) return std::unexpected(reply.error());
    if (reply->type != raw::kBufferSizeAllocation || reply->payload.size() < 4)
        return fail(std::string(kBadNegotiationReply));
    std::uint32_t granted = read_be32(reply->payload, 0);
    if (granted == 0) return fail(std::string(kZeroBufferSize));
    connection.max_raw_payload = std::min<std::size_t>(granted, kRequestedBufferSize);
    return {};
}

Result<> connection_handshake(CalculatorConnection& connection) {
    // The handshake is an operation of its own, so its delay waits start from zero.
    begin_operation(connection);
    if (auto sent = send_virtual_packet(connection, vtype::kSetMode, kSetModeData); !sent) return sent;
    auto ack = expect_virtual_packet(connection, vtype::kModeAcknowledgement, "connection handshake");
    if (!ack) return std::unexpected(ack.error());
    return {};
}

}  // namespace corvane::usb::dusb
