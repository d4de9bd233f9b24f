#pragma once

// What the simulated calculator saw of the host: for tests, the runner's --received report and the demo.
// The counts and the violations are always kept; the rest only with CalculatorConfig::record_traffic.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::sim {

struct RawPacketRecord {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

struct VirtualPacketRecord {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
};

// A request to send that the calculator could read.
struct TransferRequest {
    std::vector<std::uint8_t> name;  // the name field's bytes
    std::uint32_t size = 0;
    std::uint8_t variable_type = 0;
    bool archived = false;
    std::uint8_t version = 0;
    std::vector<std::uint8_t> raw;  // the whole request data
};

struct Recording {
    // With record_traffic only.
    std::vector<std::uint8_t> wire_out;  // every byte the host wrote, in order
    std::vector<RawPacketRecord> raw_packets;
    std::vector<VirtualPacketRecord> virtual_packets;
    std::vector<std::uint32_t> buffer_size_requests;
    std::vector<TransferRequest> requests;
    std::vector<std::vector<std::uint8_t>> contents;
    // Always.
    std::size_t end_of_transmissions = 0;
    std::size_t zero_length_packets = 0;
    std::size_t bulk_out_calls = 0;
    std::size_t bulk_in_calls = 0;
    std::size_t opens = 0;
    std::size_t closes = 0;
    std::size_t claims = 0;
    std::size_t releases = 0;
    std::vector<std::string> violations;  // what the host did that a calculator would not accept
};

}  // namespace corvane::sim
