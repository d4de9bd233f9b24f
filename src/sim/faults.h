#pragma once

// How the simulated calculator misbehaves when asked: a fault replaces its normal answer at one stage of
// an exchange, for some of the stage's occurrences.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::sim {

// The exchanges the calculator takes part in, named by what the host sent.
enum class Stage : std::uint8_t {
    BufferSize,         // raw type 1
    SetMode,            // virtual 0x0001
    Parameter,          // virtual 0x0007
    RequestToSend,      // virtual 0x000B
    Contents,           // virtual 0x000D
    EndOfTransmission,  // virtual 0xDD00
    Listing,            // virtual 0x0009
    VariableRequest,    // virtual 0x000C
    Delete,             // virtual 0x0010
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
        Delay,               // `count` delay acknowledgements of `delay_us` microseconds before the normal answer
        DelayEach,           // as Delay, before each virtual packet of the answer (every entry of a listing)
    };
    Kind kind = Kind::Silence;
    std::uint16_t type = 0;
    std::vector<std::uint8_t> bytes;
    int count = 0;
    std::uint32_t delay_us = 0;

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
    static ReplyFault delays(int n, std::uint32_t delay_us) {
        ReplyFault f = make(Kind::Delay, 0, {}, n);
        f.delay_us = delay_us;
        return f;
    }
    static ReplyFault delays_before_each(int n, std::uint32_t delay_us) {
        ReplyFault f = delays(n, delay_us);
        f.kind = Kind::DelayEach;
        return f;
    }
};

// A fault at a stage, for some of its occurrences: it skips the first `skip` and then applies to
// `times` of them (negative: all the rest).
struct StageFault {
    Stage stage;
    ReplyFault fault;
    int skip = 0;
    int times = -1;
};

// Counts each stage's occurrences and picks the fault, if any, for the next one.
class FaultPlan {
public:
    std::optional<ReplyFault> next(const std::vector<StageFault>& faults, Stage stage);
    void reset() { occurrences_.clear(); }

private:
    std::map<Stage, int> occurrences_;
};

}  // namespace corvane::sim
