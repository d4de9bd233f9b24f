#include "usb/send_variable.h"

#include <algorithm>
#include <string>

#include "common/bytes.h"
#include "usb/dusb.h"
#include "usb/variable_header.h"

namespace corvane::usb {
namespace {

constexpr std::uint8_t kDefaultVariableType = 0x05;
constexpr std::size_t kMaxNameBytes = 8;
constexpr std::uint16_t kTypeAttribute = 0x0002;
constexpr std::uint16_t kArchivedAttribute = 0x0003;

}  // namespace

std::vector<std::uint8_t> build_request_to_send(std::string_view name, std::size_t content_length,
                                                std::uint8_t variable_type, bool archived) {
    const std::size_t k = std::min(name.size(), kMaxNameBytes);  // cut by bytes, even inside a character
    std::vector<std::uint8_t> out;
    out.reserve(19 + k);
    append_be16(out, static_cast<std::uint16_t>(k));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(k));
    out.push_back(0x01);
    append_be32(out, static_cast<std::uint32_t>(content_length));
    append_be16(out, archived ? 2 : 1);
    append_be16(out, kTypeAttribute);
    append_be16(out, 0x0001);
    out.push_back(variable_type);
    if (archived) {
        append_be16(out, kArchivedAttribute);
        append_be16(out, 0x0001);
        out.push_back(0x01);
    }
    return out;
}

Result<> send_variable(CalculatorConnection& connection, std::string_view name, std::span<const std::uint8_t> data,
                       EventSink* reporter, double start, double end) {
    const double span = end - start;
    report_progress(reporter, "preparing", start, "Preparing file transfer...");

    std::uint8_t type = kDefaultVariableType;
    bool archived = false;
    if (auto header = read_variable_header(data)) {
        type = header->type;
        archived = header->archived;
    }

    auto request = build_request_to_send(name, data.size(), type, archived);
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kRequestToSend, request); !sent) return sent;
    report_progress(reporter, "handshake", start + 0.05 * span, "Waiting for the calculator to accept the transfer...");

    auto accepted = dusb::expect_virtual_packet(connection, dusb::vtype::kDataAcknowledgement, "transfer request");
    if (!accepted) return std::unexpected(accepted.error());
    report_progress(reporter, "handshake", start + 0.10 * span, "Calculator accepted the transfer");

    const std::size_t total = data.empty() ? 1 : data.size();
    const std::string total_kb = std::to_string(total / 1024);
    auto on_piece = [&](std::size_t sent) {
        double progress = start + (0.1 + 0.8 * static_cast<double>(sent) / static_cast<double>(total)) * span;
        std::string message = "Sending " + std::string(name) + " (" + std::to_string(sent / 1024) + " of " + total_kb +
                              " KB)...";
        report_progress(reporter, "transferring", progress, message);
    };
    dusb::PieceCallback callback;
    if (reporter != nullptr) callback = on_piece;
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kVariableContents, data, callback); !sent)
        return sent;

    auto stored = dusb::expect_virtual_packet(connection, dusb::vtype::kDataAcknowledgement, "file data");
    if (!stored) return std::unexpected(stored.error());
    report_progress(reporter, "finalizing", start + 0.95 * span, "Finalizing transfer...");

    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kEndOfTransmission, {}); !sent) return sent;
    report_progress(reporter, "complete", start + span, "Transfer complete!");
    return {};
}

}  // namespace corvane::usb
