#include "core/events.h"

namespace corvane {

Json TransferProgress::to_json() const {
    Json j = Json::object();
    j["stage"] = stage;
    j["progress"] = progress;
    j["message"] = message;
    return j;
}

void report_progress(EventSink* reporter, std::string_view stage, double progress,
                     std::string_view message) noexcept {
    if (reporter == nullptr) return;
    try {
        TransferProgress p{std::string(stage), progress, std::string(message)};
        reporter->emit(kTransferProgressEvent, p.to_json());
    } catch (...) {
        // Progress is advisory: a payload that cannot be built must not fail the transfer.
    }
}

void DeviceEvents::emit(std::string_view event, const Json& payload) noexcept {
    try {
        Json tagged = payload;
        tagged["device"] = device_;
        inner_.emit(event, tagged);
    } catch (...) {
        // Emitting never fails the caller.
    }
}

}  // namespace corvane
