/*
 * Connects the link operations to their callers: it turns a device selection into calculator ids,
 * sends files to several calculators with each one's progress tagged by its id, and receives one
 * variable as a named calculator file. send_to_each builds one tagged sink per id, gives
 * send_files_to_each a lookup from id to sink, and turns the per-device outcomes into JSON.
 * receive_file reads the variable, converts it, and reports progress only for variables larger
 * than one piece.
 */
#include "usb/link_session.h"

#include <memory>

#include "usb/calculator_contents.h"
#include "usb/dusb.h"
#include "usb/progress_messages.h"
#include "usb/variable_name.h"

namespace corvane::usb {

Result<std::vector<std::string>> resolve_devices(UsbBackend& usb, const DeviceSelection& selection) {
    // Named ids are returned exactly as given, without being checked against the bus, and
    // duplicates are kept.
    if (!selection.all) return selection.devices;
    auto calculators = find_calculators(usb);
    if (!calculators) return std::unexpected(calculators.error());
    if (calculators->empty()) return fail(std::string(kCalculatorNotFound));
    std::vector<std::string> ids;
    for (const auto& calculator : *calculators) ids.push_back(device_id(*calculator));
    return ids;
}

Json send_to_each(UsbBackend& usb, const std::vector<std::string>& devices, std::span<const FileToSend> files,
                  EventSink& events, const RetryTiming& timing, ProgressWindow window) {
    std::vector<std::unique_ptr<DeviceEvents>> tagged;
    // unique_ptr keeps each sink's address stable while the vector grows; the sinks live until the
    // send returns.
    for (const std::string& device : devices) tagged.push_back(std::make_unique<DeviceEvents>(events, device));
    auto reporter_for = [&](const std::string& device) -> EventSink* {
        // A linear search that returns the first match, so repeated ids share the first sink, and
        // an unknown id gets nullptr.
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i] == device) return tagged[i].get();
        return nullptr;
    };
    const auto outcomes = send_files_to_each(usb, devices, files, reporter_for, timing, window);
    Json results = Json::array();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const DeviceOutcome& o = outcomes[i];
        // Each entry records the id, whether it succeeded, and its error sentence, or null when it
        // succeeded.
        results.push_back({{"device", o.device},
                           {"ok", static_cast<bool>(o.outcome)},
                           {"error", o.outcome ? Json(nullptr) : Json(o.outcome.error())}});
    }
    return Json{{"results", std::move(results)}};
}

Result<CalculatorFile> receive_file(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                    std::uint8_t type, EventSink* reporter) {
    const std::string shown = readable_name(name);
    auto on_bytes = [&](std::size_t got, std::size_t size) {
        // Progress is reported only for sizes above dusb::kMaxPieceSize.
        if (size <= dusb::kMaxPieceSize) return;  // one piece: nothing to follow
        // The fraction is got/size, e.g. 2048 of 8192 bytes gives 0.25 and "Receiving NAME (2 of 8
        // KB)...".
        report_progress(reporter, "receiving", static_cast<double>(got) / static_cast<double>(size),
                        bytes_progress_message("Receiving", shown, got, size));
    };
    auto received = read_variable(connection, name, type, on_bytes);
    if (!received) return std::unexpected(received.error());
    auto file = calculator_file_of(*received);
    if (!file) return std::unexpected(file.error());
    return CalculatorFile{file_name_for(shown, type), std::move(*file)};
}

}  // namespace corvane::usb
