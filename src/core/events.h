#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace corvane {

// The application handle through which the back end sends events to the page. Any thread may emit;
// emitting never fails the caller: an implementation swallows its own errors.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) noexcept = 0;
};

inline constexpr std::string_view kTransferProgressEvent = "transfer-progress";

// The payload of "transfer-progress". Key order on the wire: stage, progress, message.
struct TransferProgress {
    std::string stage;
    double progress = 0.0;
    std::string message;

    Json to_json() const;
};

// Passes every event on to `inner` with "device": the calculator it is about, as the payload's last key
// (after stage, progress and message), when several calculators are at work at once.
class DeviceEvents final : public EventSink {
public:
    DeviceEvents(EventSink& inner, std::string device) : inner_(inner), device_(std::move(device)) {}
    void emit(std::string_view event, const Json& payload) noexcept override;

private:
    EventSink& inner_;
    std::string device_;
};

// Emits one "transfer-progress" event through the reporter; without a reporter it does nothing.
// A failure to emit is ignored.
void report_progress(EventSink* reporter, std::string_view stage, double progress,
                     std::string_view message) noexcept;

}  // namespace corvane
