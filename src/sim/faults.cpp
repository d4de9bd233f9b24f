/*
 * Converts stages to and from their names through one table, and picks the fault for each
 * occurrence of a stage by counting that stage's calls.
 */
#include "sim/faults.h"

#include <array>
#include <utility>

namespace corvane::sim {
namespace {

constexpr std::array<std::pair<Stage, std::string_view>, 9> kStageNames{{
    {Stage::BufferSize, "buffer-size"},
    {Stage::SetMode, "set-mode"},
    {Stage::Parameter, "parameter"},
    {Stage::RequestToSend, "request-to-send"},
    {Stage::Contents, "contents"},
    {Stage::EndOfTransmission, "end-of-transmission"},
    {Stage::Listing, "listing"},
    {Stage::VariableRequest, "variable-request"},
    {Stage::Delete, "delete"},
}};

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

std::optional<ReplyFault> FaultPlan::next(const std::vector<StageFault>& faults, Stage stage) {
    // Every call advances the stage's count, faulted or not, so occurrences are numbered from 0 in
    // call order.
    const int index = occurrences_[stage]++;
    for (const StageFault& f : faults) {
        // The first matching entry wins; with skip 2 and times 1, only index 2 gets the fault, not
        // 0, 1 or 3 onward.
        if (f.stage != stage || index < f.skip) continue;
        if (f.times >= 0 && index >= f.skip + f.times) continue;
        return f.fault;
    }
    return std::nullopt;
}

}  // namespace corvane::sim
