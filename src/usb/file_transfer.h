#pragma once

// Sending whole files: one reconnect-and-retry per file, and several files over one connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/events.h"
#include "usb/connection.h"

namespace corvane::usb {

// A file for the calculator: its name (the first 8 bytes become the variable name) and its bytes.
struct FileToSend {
    std::string name;
    std::vector<std::uint8_t> data;
};

// The wait before a retry, and how to wait (tests wait for nothing).
struct RetryTiming {
    std::chrono::milliseconds delay{1500};
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Sends one file inside the progress window [start, end]; when the first attempt fails, reconnects once
// (to the calculator `device`, or the first) and tries again. Uses the connection in `slot` (opening one
// when it is empty) and returns the connection that is open afterwards; on failure no connection is left
// open.
Result<CalculatorConnection> transfer_with_retry(UsbBackend& usb, std::optional<CalculatorConnection> slot,
                                                 std::string_view name, std::span<const std::uint8_t> data,
                                                 EventSink* reporter, double start, double end,
                                                 const RetryTiming& timing,
                                                 const std::optional<std::string>& device = std::nullopt);

// A share of the whole operation's progress, from `start` to `end` (fractions of 1.0).
struct ProgressWindow {
    double start = 0.0;
    double end = 1.0;
};

// Sends the files in order over one connection, each in its share of `window` by size; stops at the
// first file that fails both attempts. Whatever happens, every file's data is overwritten with zeros
// before it returns (the caller only releases the list) and the connection is closed.
Result<> send_files(UsbBackend& usb, std::optional<CalculatorConnection> slot, std::vector<FileToSend>& files,
                    EventSink* reporter, const RetryTiming& timing, ProgressWindow window,
                    const std::optional<std::string>& device = std::nullopt);

// The same without wiping the files, which several calculators' sends may share (the caller wipes them).
Result<> send_files_unwiped(UsbBackend& usb, std::optional<CalculatorConnection> slot,
                            std::span<const FileToSend> files, EventSink* reporter, const RetryTiming& timing,
                            ProgressWindow window, const std::optional<std::string>& device = std::nullopt);

// One calculator's outcome when files go to several.
struct DeviceOutcome {
    std::string device;
    Result<> outcome;
};

// Sends the same files to each calculator of `devices` at once (a thread each, so that transfers to
// different calculators overlap), each over a connection of its own with its own reconnect-and-retry and
// its own progress through `reporter_for(device)`, ended by its own "complete" (1.0) or "error" event; one
// failing never stops the others. The outcomes in the order of `devices`. The files are not wiped.
std::vector<DeviceOutcome> send_files_to_each(UsbBackend& usb, const std::vector<std::string>& devices,
                                              std::span<const FileToSend> files,
                                              const std::function<EventSink*(const std::string&)>& reporter_for,
                                              const RetryTiming& timing, ProgressWindow window);

}  // namespace corvane::usb
