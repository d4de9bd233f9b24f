#include "usb/send_variable.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "usb/connection.h"
#include "usb/dusb.h"
#include "usb/dusb_packets.h"
#include "usb/flash_file.h"
#include "usb/progress_messages.h"
#include "usb/variable_file.h"
#include "usb/variable_name.h"

namespace corvane::usb {
namespace {

constexpr std::uint8_t kDefaultVariableType = 0x05;
constexpr std::size_t kMaxUnknownNameBytes = 8;

constexpr std::uint8_t kSilentMode = 0x01;

// When each calculator (by its place on the bus) may be asked for the next variable. The pause it needs
// after an end of transmission holds whichever connection to it comes next, since one command may follow
// another at once; calculators of a class set wait only for themselves.
class Pauses {
public:
    void wait(const std::string& device) {
        std::chrono::steady_clock::time_point at;
        {
            std::lock_guard lock(mutex_);
            auto it = next_request_at_.find(device);
            if (it == next_request_at_.end()) return;
            at = it->second;
        }
        // A sleep may end a little early by the steady clock (Windows' timer, which counts in ticks):
        // the calculator's pause is waited out whole all the same.
        while (std::chrono::steady_clock::now() < at) std::this_thread::sleep_until(at);
    }
    void ended(const std::string& device) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        std::erase_if(next_request_at_, [&](const auto& entry) { return entry.second <= now; });
        next_request_at_[device] = now + kPauseBetweenVariables;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> next_request_at_;
};

Pauses& pauses() {
    static Pauses instance;
    return instance;
}

}  // namespace

Result<std::vector<Variable>> variables_of_file(std::string_view name, std::span<const std::uint8_t> data) {
    std::vector<Variable> variables;
    if (is_flash_file(data)) {
        // An application goes to the archive under its own name, with only its data part.
        auto application = read_flash_file(data);
        if (!application) return fail(std::string(name) + " is not a valid calculator file: " + application.error());
        variables.push_back(Variable{application->name, kFlashApplicationType, true, 0, application->data});
        return variables;
    }
    if (!is_variable_file(data)) {
        // Not a calculator file: sent whole, named by its first 8 bytes (cut inside a character if need be).
        variables.push_back(Variable{std::string(name.substr(0, kMaxUnknownNameBytes)), kDefaultVariableType, false, 0, data});
        return variables;
    }
    auto entries = read_variable_file(data);
    if (!entries) return fail(std::string(name) + " is not a valid calculator file: " + entries.error());
    for (const VariableEntry& e : *entries)
        variables.push_back(Variable{calculator_name(e.file_name, e.type), e.type, e.archived, e.version, e.data});
    return variables;
}

std::vector<std::uint8_t> build_request_to_send(const Variable& v) {
    std::vector<std::uint8_t> out;
    out.reserve(31 + v.name.size());
    append_name_field(out, std::span(reinterpret_cast<const std::uint8_t*>(v.name.data()), v.name.size()));
    append_be32(out, static_cast<std::uint32_t>(v.data.size()));
    out.push_back(kSilentMode);
    if (v.type == kFlashApplicationType) {
        // An application always goes to the archive, and has no version of its own.
        append_be16(out, 2);
        append_attribute(out, dusb::attr::kType, type_attribute_value(dusb::type_family::kApplication, v.type));
        append_attribute(out, dusb::attr::kArchived, std::array<std::uint8_t, 1>{0x01});
        return out;
    }
    append_be16(out, 3);
    append_attribute(out, dusb::attr::kType, type_attribute_value(dusb::type_family::kVariable, v.type));
    append_attribute(out, dusb::attr::kArchived, std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(v.archived ? 1 : 0)});
    append_attribute(out, dusb::attr::kVersion, std::array<std::uint8_t, 4>{0, 0, 0, v.version});
    return out;
}

Result<> send_variables(CalculatorConnection& connection, std::string_view name, std::span<const Variable> variables,
                        EventSink* reporter, double start, double end) {
    report_progress(reporter, "preparing", start, "Preparing file transfer...");
    dusb::begin_operation(connection);

    // Each variable gets a share of the window by its size (by count when they are all empty); the
    // messages count the whole file's bytes.
    std::size_t file_bytes = 0;
    for (const Variable& v : variables) file_bytes += v.data.size();
    const bool by_count = file_bytes == 0;
    const double share_total = by_count ? static_cast<double>(variables.size()) : static_cast<double>(file_bytes);

    const std::string device = device_id(connection.handle().device());
    std::size_t bytes_before = 0;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const Variable& variable = variables[i];
        const double share_before = by_count ? static_cast<double>(i) : static_cast<double>(bytes_before);
        const double share_after = by_count ? static_cast<double>(i + 1) : static_cast<double>(bytes_before + variable.data.size());
        const double from = start + (end - start) * share_before / share_total;
        const double span = (start + (end - start) * share_after / share_total) - from;

        pauses().wait(device);
        const auto request = build_request_to_send(variable);
        if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kRequestToSend, request); !sent) return sent;
        report_progress(reporter, "handshake", from + 0.05 * span, "Waiting for the calculator to accept the transfer...");

        auto accepted = dusb::expect_virtual_packet(connection, dusb::vtype::kDataAcknowledgement, "transfer request");
        if (!accepted) return std::unexpected(accepted.error());
        report_progress(reporter, "handshake", from + 0.10 * span, "Calculator accepted the transfer");

        const double total = variable.data.empty() ? 1.0 : static_cast<double>(variable.data.size());
        auto on_piece = [&](std::size_t sent) {
            const double progress = from + (0.1 + 0.8 * static_cast<double>(sent) / total) * span;
            report_progress(reporter, "transferring", progress,
                            bytes_progress_message("Sending", name, bytes_before + sent, std::max<std::size_t>(file_bytes, 1)));
        };
        dusb::PieceCallback callback;
        if (reporter != nullptr) callback = on_piece;
        if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kVariableContents, variable.data, callback); !sent)
            return sent;

        auto stored = dusb::expect_virtual_packet(connection, dusb::vtype::kDataAcknowledgement, "file data");
        if (!stored) return std::unexpected(stored.error());
        report_progress(reporter, "finalizing", from + 0.95 * span, "Finalizing transfer...");

        if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kEndOfTransmission, {}); !sent) return sent;
        pauses().ended(device);
        bytes_before += variable.data.size();
    }
    report_progress(reporter, "complete", end, "Transfer complete!");
    return {};
}

Result<> send_variable(CalculatorConnection& connection, std::string_view name, std::span<const std::uint8_t> data,
                       EventSink* reporter, double start, double end) {
    auto variables = variables_of_file(name, data);
    if (!variables) return std::unexpected(variables.error());
    return send_variables(connection, name, *variables, reporter, start, end);
}

}  // namespace corvane::usb
