#pragma once

// The DUSB transport: bytes over the two bulk endpoints, framed as raw packets, which carry larger
// virtual packets as acknowledged runs of pieces. Every operation blocks and uses the connection
// exclusively; every failure is a finished message for the user.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "usb/calculator_connection.h"

namespace corvane::usb::dusb {

inline constexpr std::uint8_t kEndpointOut = 0x01;
inline constexpr std::uint8_t kEndpointIn = 0x81;
inline constexpr unsigned kTransferTimeoutMs = 5000;
inline constexpr std::size_t kReadChunk = 64;
inline constexpr std::size_t kWholePieceRead = 1024;
inline constexpr int kMaxEmptyReads = 8;

inline constexpr std::size_t kMaxRawPayload = 0x100000;      // largest raw payload accepted
inline constexpr std::size_t kMaxVirtualPacket = 0x800000;   // largest virtual packet accepted
// The most reserved ahead for a virtual packet on what its first piece announces.
inline constexpr std::size_t kReceiveReservation = 0x10000;
// Empty pieces add nothing to a virtual packet, so its size limit never ends a stream of them.
inline constexpr int kMaxEmptyPieces = 16;
inline constexpr std::uint32_t kRequestedBufferSize = 1024;
inline constexpr std::size_t kMinPieceSize = 16;
// The TI-84 Plus CE grants 1024 but takes at most 1018 payload bytes in one raw packet (1023 on the wire).
inline constexpr std::size_t kMaxPieceSize = 1018;
// A bulk write whose length is a multiple of the endpoint's packet size is ended by a zero-length packet;
// without it the calculator goes on waiting for the rest of the transfer.
inline constexpr std::size_t kUsbPacketSize = 64;
// A delay acknowledgement asks us to wait before reading the answer again: we wait at most this long
// each time, take at most this many in a row, and wait at most kMostWaitedPerOperation in all during one
// operation (a listing of many variables may ask before each of them).
inline constexpr std::chrono::milliseconds kLongestDelay{400};
inline constexpr int kMaxDelaysInARow = 16;
inline constexpr std::chrono::seconds kMostWaitedPerOperation{30};
inline constexpr std::string_view kKeptAskingToWait =
    "Protocol error: the calculator kept asking to wait, for more than 30 seconds in all. Unplug and reconnect it, "
    "then try again.";
inline constexpr std::size_t kRawHeaderSize = 5;
inline constexpr std::size_t kVirtualHeaderSize = 6;

// Raw packet types.
namespace raw {
inline constexpr std::uint8_t kBufferSizeRequest = 1;
inline constexpr std::uint8_t kBufferSizeAllocation = 2;
inline constexpr std::uint8_t kVirtualData = 3;      // more follows
inline constexpr std::uint8_t kVirtualDataLast = 4;  // ends the virtual packet
inline constexpr std::uint8_t kAcknowledgement = 5;
}  // namespace raw

// Virtual packet types.
namespace vtype {
inline constexpr std::uint16_t kSetMode = 0x0001;
inline constexpr std::uint16_t kModeAcknowledgement = 0x0012;
inline constexpr std::uint16_t kParameterRequest = 0x0007;
inline constexpr std::uint16_t kParameterData = 0x0008;
inline constexpr std::uint16_t kRequestToSend = 0x000B;
inline constexpr std::uint16_t kVariableContents = 0x000D;
inline constexpr std::uint16_t kDataAcknowledgement = 0xAA00;
inline constexpr std::uint16_t kDelayAcknowledgement = 0xBB00;  // 4 bytes: the delay in microseconds
inline constexpr std::uint16_t kEndOfTransmission = 0xDD00;
inline constexpr std::uint16_t kError = 0xEE00;
inline constexpr std::uint16_t kDirectoryListing = 0x0009;
inline constexpr std::uint16_t kVariableHeader = 0x000A;
inline constexpr std::uint16_t kVariableRequest = 0x000C;
inline constexpr std::uint16_t kModifyVariable = 0x0010;
}  // namespace vtype

// Attribute ids, in variable headers (0x000A), requests to send (0x000B), variable requests (0x000C) and
// deletions (0x0010). The layouts of those packets are in dusb_packets.h.
namespace attr {
inline constexpr std::uint16_t kSize = 0x0001;         // 4 bytes
inline constexpr std::uint16_t kType = 0x0002;         // 4 bytes: F0 07 00 tt (an application: F0 0F 00 24)
inline constexpr std::uint16_t kArchived = 0x0003;     // 1 byte: 01 archived
inline constexpr std::uint16_t kVersion = 0x0008;      // 4 bytes: 00 00 00 vv
inline constexpr std::uint16_t kRequestType = 0x0011;  // 4 bytes: the type asked for (F0 07 00 tt, F0 0B 00 tt, ...)
}  // namespace attr

// The second byte of a type attribute's value: what the type is asked or told for.
namespace type_family {
inline constexpr std::uint8_t kVariable = 0x07;
inline constexpr std::uint8_t kApplication = 0x0F;
inline constexpr std::uint8_t kDeletion = 0x0B;
}  // namespace type_family

// Parameter ids of parameter requests (0x0007) and their answers (0x0008).
namespace param {
inline constexpr std::uint16_t kProductName = 0x0002;     // text ("TI-84 Plus CE")
inline constexpr std::uint16_t kHardwareVersion = 0x0004; // 2 bytes
inline constexpr std::uint16_t kIdentity = 0x0005;        // 5 bytes
inline constexpr std::uint16_t kBootVersion = 0x0009;     // 4 bytes: unused, major, minor, patch
inline constexpr std::uint16_t kOsVersion = 0x000B;       // 4 bytes: unused, major, minor, patch
inline constexpr std::uint16_t kFreeRam = 0x000E;         // 8 bytes, the free bytes in the last 4
inline constexpr std::uint16_t kFreeArchive = 0x0011;     // 8 bytes, likewise
inline constexpr std::uint16_t kScreen = 0x0022;          // 320 x 240 RGB565, little-endian
inline constexpr std::uint16_t kBatteryGood = 0x002D;     // 1 byte: 0 = replace the batteries
inline constexpr std::uint16_t kOsBuild = 0x0048;         // 2 bytes
inline constexpr std::uint16_t kBootBuild = 0x0049;       // 2 bytes
inline constexpr std::uint16_t kExamMode = 0x0054;        // 1 byte: 00 off, 01 on (Press-to-Test)
inline constexpr std::uint16_t kPython = 0x005D;          // 1 byte; older OS versions answer an error
}  // namespace param

// Set mode: five big-endian 16-bit values 3, 1, 0, 0, 2000.
inline constexpr std::uint8_t kSetModeData[10] = {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0xD0};
inline constexpr std::uint8_t kAcknowledgementPayload[2] = {0xE0, 0x00};

struct RawPacket {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

struct VirtualPacket {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
};

// Called after each acknowledged piece with the data bytes covered so far (header not counted).
using PieceCallback = std::function<void(std::size_t sent)>;

Result<> fill_receive_buffer(CalculatorConnection& connection);
Result<> send_raw_packet(CalculatorConnection& connection, std::uint8_t type, std::span<const std::uint8_t> payload);
Result<RawPacket> receive_raw_packet(CalculatorConnection& connection);
Result<> send_virtual_packet(CalculatorConnection& connection, std::uint16_t type, std::span<const std::uint8_t> data,
                             const PieceCallback& on_piece = {});
// `on_piece`, when given, hears after each acknowledged piece how many bytes of the packet have come.
Result<VirtualPacket> receive_virtual_packet(CalculatorConnection& connection, const PieceCallback& on_piece = {});
// Starts an operation: its waits for the calculator's delays count afresh against kMostWaitedPerOperation.
void begin_operation(CalculatorConnection& connection);
// The calculator's answer to what we sent: delay acknowledgements before it are waited out on the
// connection's clock. After kMaxDelaysInARow of them, the next delay is returned as the answer (callers then
// fail on its type); a delay that would take the operation's waiting past kMostWaitedPerOperation fails
// with kKeptAskingToWait.
Result<VirtualPacket> receive_answer(CalculatorConnection& connection, const PieceCallback& on_piece = {});
Result<std::vector<std::uint8_t>> expect_virtual_packet(CalculatorConnection& connection, std::uint16_t expected,
                                                       std::string_view what, const PieceCallback& on_piece = {});
// The sentence for the calculator's error packet (0xEE00) with `code`, answering the exchange `what`.
std::string rejection_message(std::string_view what, std::uint16_t code);

// Reads of a whole piece per bulk transfer (up to 1023 bytes on the wire, read as 1024) instead of
// 64 bytes, for as long as it lives: for answers of many pieces (contents, listings, the screen).
class WholePieceReads {
public:
    explicit WholePieceReads(CalculatorConnection& connection);
    ~WholePieceReads();
    WholePieceReads(const WholePieceReads&) = delete;
    WholePieceReads& operator=(const WholePieceReads&) = delete;

private:
    CalculatorConnection& connection_;
    std::size_t before_;
};
Result<> negotiate_buffer_size(CalculatorConnection& connection);
Result<> connection_handshake(CalculatorConnection& connection);

}  // namespace corvane::usb::dusb
