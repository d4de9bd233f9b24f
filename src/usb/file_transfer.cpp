/*
 * Sends calculator files: variables_of_file turns each file into its variables, and send_variables
 * sends them over a CalculatorConnection, with one reconnect-and-retry per file. Connections move
 * through std::optional slots. A send takes the slot and, on success, hands back the open
 * connection so the next file reuses it, while any failure closes it. send_files_unwiped checks
 * every file before sending any, then sends them in order, each in a progress share weighted by
 * size. send_files wraps it and wipes the data afterwards, and send_files_to_each runs it on one
 * thread per device.
 */
#include "usb/file_transfer.h"

#include <thread>

#include "common/wipe.h"
#include "usb/send_variable.h"

namespace corvane::usb {
namespace {

// Sends one file's variables with one reconnect-and-retry; the file was checked before.
Result<CalculatorConnection> send_with_retry(UsbBackend& usb, std::optional<CalculatorConnection> slot,
                                             std::string_view name, std::span<const Variable> variables,
                                             EventSink* reporter, double start, double end, const RetryTiming& timing,
                                             const std::optional<std::string>& device) {
    // Holds the failure of the first open or first send, so both errors can appear in the final
    // message.
    std::string first_error;
    // If opening fails, that counts as the first attempt failing, and control goes straight to the
    // retry.
    if (!slot) {
        auto opened = open_connection(usb, device);
        if (opened) slot.emplace(std::move(*opened));
        else first_error = opened.error();
    }
    if (slot) {
        auto sent = send_variables(*slot, name, variables, reporter, start, end);
        if (sent) return std::move(*slot);
        first_error = sent.error();
        close_connection(std::move(*slot));  // a failed exchange leaves the calculator in an unknown state
        slot.reset();
    }

    report_progress(reporter, "retrying", start, "Transfer failed (" + first_error + "). Retrying...");
    // Without a sleep function there is no wait at all, and `delay` is ignored.
    if (timing.sleep) timing.sleep(timing.delay);

    // The retry always opens a fresh connection, since any earlier one was closed above.
    auto reopened = open_connection(usb, device);
    if (!reopened)
        return fail("Transfer failed: " + first_error + " Reconnecting for a retry also failed: " + reopened.error());
    auto sent = send_variables(*reopened, name, variables, reporter, start, end);
    if (sent) return std::move(*reopened);
    close_connection(std::move(*reopened));
    return fail("Transfer failed twice. First attempt: " + first_error + " Retry: " + sent.error());
}

}  // namespace

Result<CalculatorConnection> transfer_with_retry(UsbBackend& usb, std::optional<CalculatorConnection> slot,
                                                 std::string_view name, std::span<const std::uint8_t> data,
                                                 EventSink* reporter, double start, double end,
                                                 const RetryTiming& timing, const std::optional<std::string>& device) {
    // A damaged calculator file is refused before anything goes out; trying again would not mend it.
    auto variables = variables_of_file(name, data);
    // The error is passed on unchanged, with no retry.
    if (!variables) return std::unexpected(variables.error());
    return send_with_retry(usb, std::move(slot), name, *variables, reporter, start, end, timing, device);
}

Result<> send_files_unwiped(UsbBackend& usb, std::optional<CalculatorConnection> slot,
                            std::span<const FileToSend> files, EventSink* reporter, const RetryTiming& timing,
                            ProgressWindow window, const std::optional<std::string>& device) {
    // Each file's progress share is proportional to its size. For example, files of 100 and 300
    // bytes in a 0–1 window get 0–0.25 and 0.25–1.0. If all files are empty, the total is set to 1
    // so the division still works.
    const double span = window.end - window.start;
    std::size_t sum = 0;
    for (const FileToSend& f : files) sum += f.data.size();
    const double total = sum == 0 ? 1.0 : static_cast<double>(sum);

    // Every file is checked before the first one is sent, so a damaged one leaves the calculator untouched.
    Result<> outcome;
    std::vector<std::vector<Variable>> checked;
    for (const FileToSend& file : files) {
        auto variables = variables_of_file(file.name, file.data);
        if (!variables) {
            outcome = fail(variables.error());
            break;
        }
        checked.push_back(std::move(*variables));
    }

    std::size_t before = 0;
    // The loop runs only if every file passed the check. checked[i] lines up with files[i] because
    // the check loop stops at the first failure.
    for (std::size_t i = 0; outcome && i < files.size(); ++i) {
        const FileToSend& file = files[i];
        const std::size_t after = before + file.data.size();
        auto connection = send_with_retry(usb, std::move(slot), file.name, checked[i], reporter,
                                          window.start + span * static_cast<double>(before) / total,
                                          window.start + span * static_cast<double>(after) / total, timing, device);
        slot.reset();
        if (!connection) {
            outcome = fail(connection.error());
            break;  // later files are not attempted
        }
        slot.emplace(std::move(*connection));
        before = after;
    }
    // Closes the connection left open after the last successful file. After a failure, slot is
    // already empty.
    if (slot) close_connection(std::move(*slot));
    return outcome;
}

Result<> send_files(UsbBackend& usb, std::optional<CalculatorConnection> slot, std::vector<FileToSend>& files,
                    EventSink* reporter, const RetryTiming& timing, ProgressWindow window,
                    const std::optional<std::string>& device) {
    auto outcome = send_files_unwiped(usb, std::move(slot), files, reporter, timing, window, device);
    // The wipe runs on success and on failure alike, after the sending has finished.
    for (FileToSend& file : files) wipe(file.data);
    return outcome;
}

std::vector<DeviceOutcome> send_files_to_each(UsbBackend& usb, const std::vector<std::string>& devices,
                                              std::span<const FileToSend> files,
                                              const std::function<EventSink*(const std::string&)>& reporter_for,
                                              const RetryTiming& timing, ProgressWindow window) {
    std::vector<DeviceOutcome> outcomes;
    // All outcomes are created before any thread starts, because each worker keeps a reference to
    // its own element and the vector must not reallocate afterwards.
    for (const std::string& device : devices) outcomes.push_back({device, {}});
    {
        // Each std::jthread joins when destroyed at the end of this block, so every outcome is
        // written before the function returns.
        std::vector<std::jthread> workers;
        workers.reserve(devices.size());
        for (DeviceOutcome& slot : outcomes) {
            // The reporter is looked up on the calling thread and may be null.
            EventSink* reporter = reporter_for ? reporter_for(slot.device) : nullptr;
            workers.emplace_back([&, reporter] {
                try {
                    // Each worker opens its own connection to its device and only reads the shared
                    // files.
                    slot.outcome = send_files_unwiped(usb, std::nullopt, files, reporter, timing, window, slot.device);
                } catch (const std::exception& e) {
                    slot.outcome = fail(std::string(kUsbTaskFailed) + ": " + e.what());
                }
                // Each calculator's end as it comes, not when the slowest is done.
                if (slot.outcome) report_progress(reporter, "complete", 1.0, "Transfer complete!");
                else report_progress(reporter, "error", 0.0, slot.outcome.error());
            });
        }
    }  // every worker has ended here
    return outcomes;
}

}  // namespace corvane::usb
