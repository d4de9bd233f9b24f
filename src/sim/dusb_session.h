#pragma once

// The calculator's side of DUSB: it reads the host's bytes as raw packets, assembles virtual packets,
// answers each by its type with one handler, and keeps its answers ready for the host's reads. It
// refuses what a TI-84 Plus CE refuses, and records what a calculator would not accept as violations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/calculator_config.h"
#include "sim/faults.h"
#include "sim/recording.h"
#include "sim/variable_store.h"

namespace corvane::sim {

class DusbSession {
public:
    // One answer on its way to the host, read by bulk IN transfers from `offset` on.
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        int zero_reads_before = 0;
        bool disconnect_after = false;
    };

    // `unplug` pulls the cable (a fault asked for it); the session is reset by the device then.
    DusbSession(const CalculatorConfig& config, Recording& recording, VariableStore& store, FaultPlan& faults,
                std::function<void()> unplug);

    // A bulk OUT transfer of the host; an empty one is a zero-length packet.
    void host_wrote(std::span<const std::uint8_t> bytes);

    // The answers waiting for the host's reads, oldest first.
    std::deque<Message>& to_host() { return to_host_; }

    // Forgets any half-finished exchange (a new claim, a replug, a new configuration).
    void reset();

private:
    enum class Phase : std::uint8_t { Idle, AwaitingContents, AwaitingEnd };
    using Handler = void (DusbSession::*)(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    struct HandlerEntry {
        std::uint16_t type;
        Stage stage;
        Handler handle;
    };
    static const std::vector<HandlerEntry>& handlers();
    static const HandlerEntry* handler_for(std::uint16_t type);

    // A piece of our answer waiting for the host to acknowledge the one before it.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        int zero_reads = 0;    // zero-length reads before it
        bool cut = false;      // only its first half goes out, then the cable is pulled
    };
    // One virtual packet of an answer.
    struct Packet {
        std::uint16_t type;
        std::vector<std::uint8_t> data;
    };

    void violation(std::string what);
    void queue(std::vector<std::uint8_t> bytes, int zero_reads = 0, bool disconnect_after = false);
    void queue_next_piece();
    void send_virtual(std::uint16_t type, std::span<const std::uint8_t> data, int zero_reads = 0, bool cut = false);
    void send_error(std::uint16_t code);
    // The normal answer at a stage (one virtual packet, or several in a row), or the fault that replaces it.
    void answer(const std::optional<ReplyFault>& fault, std::uint16_t type, std::span<const std::uint8_t> data);
    void answer(const std::optional<ReplyFault>& fault, const std::vector<Packet>& packets);

    void parse_out_stream();
    void on_raw_packet(std::uint8_t type, std::span<const std::uint8_t> payload);
    void on_buffer_size_request(std::span<const std::uint8_t> payload);
    void on_virtual_piece(std::uint8_t type, std::span<const std::uint8_t> payload);
    void on_virtual_packet(std::span<const std::uint8_t> bytes);

    // The handlers, one per virtual packet type the host may send.
    void on_set_mode(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_parameter_request(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_request_to_send(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_contents(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_end_of_transmission(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_directory_listing(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_variable_request(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);
    void on_modify_variable(std::span<const std::uint8_t> data, const std::optional<ReplyFault>& fault);

    const CalculatorConfig& config_;
    Recording& recording_;
    VariableStore& store_;
    FaultPlan& faults_;
    std::function<void()> unplug_;

    std::vector<std::uint8_t> out_stream_;  // host bytes not yet taken as a raw packet
    std::size_t out_head_ = 0;
    bool zero_length_due_ = false;   // the packet at out_head_ ended a transfer of a multiple of 64 bytes
    bool head_released_ = false;     // ... and its zero-length packet came (or will never come)
    std::deque<Message> to_host_;
    std::deque<Piece> reply_pending_;                      // our answers' next pieces, one per host acknowledgement
    std::size_t awaiting_acks_ = 0;                        // pieces sent and not yet acknowledged
    std::vector<std::uint8_t> assembling_;                 // the host's virtual packet so far
    std::optional<ReplyFault> current_fault_;              // chosen for the virtual packet being assembled
    bool ignoring_rest_ = false;  // after acknowledging wrongly or refusing a piece, the rest goes unanswered

    Phase phase_ = Phase::Idle;
    std::optional<StoredVariable> receiving_;  // announced by the request to send, awaiting its contents
    std::uint32_t expected_size_ = 0;          // ... of this many bytes
    std::optional<std::chrono::steady_clock::time_point> last_end_;  // of the previous variable
};

}  // namespace corvane::sim
