#pragma once

// The host side's glue between the operations and their callers (the commands, the command-line forms):
// one way to open, work and close, and one way to receive a variable as a calculator file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "core/events.h"
#include "usb/calculator_connection.h"
#include "usb/connection.h"
#include "usb/file_transfer.h"
#include "usb/usb_device.h"

namespace corvane::usb {

// Opens the calculator of id `device` (device_id) on `usb`, or without one the first on the bus, runs `work`
// (CalculatorConnection& -> Result<T>) over the connection and closes it, whatever `work` did: the
// connection closes itself when it goes.
template <class Work>
std::invoke_result_t<Work&, CalculatorConnection&> with_connection(UsbBackend& usb, const std::optional<std::string>& device,
                                                                   Work&& work) {
    auto connection = open_connection(usb, device);
    if (!connection) return std::unexpected(connection.error());
    return work(*connection);
}

// The same with the first calculator on the bus.
template <class Work>
std::invoke_result_t<Work&, CalculatorConnection&> with_connection(UsbBackend& usb, Work&& work) {
    return with_connection(usb, std::nullopt, std::forward<Work>(work));
}

// Which calculators a send goes to: every one connected ("all"), or those named by id.
struct DeviceSelection {
    bool all = false;
    std::vector<std::string> devices;
};

// The ids of the calculators a selection names: those connected now for "all" (failing with the
// not-found sentence when there is none), else the named ones as given.
Result<std::vector<std::string>> resolve_devices(UsbBackend& usb, const DeviceSelection& selection);

// A variable received as a calculator file, and the file name it goes by (made harmless).
struct CalculatorFile {
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};

// Sends `files` to each calculator of `devices` at once (send_files_to_each), each one's progress tagged
// with its id: {"results": [{"device", "ok", "error"}]}
// in the order of `devices`, the error being the sentence a transfer to that calculator alone would give.
Json send_to_each(UsbBackend& usb, const std::vector<std::string>& devices, std::span<const FileToSend> files,
                  EventSink& events, const RetryTiming& timing, ProgressWindow window);

// Receives the variable `name` of `type` over an open connection and makes it a calculator file (a Flash
// file for an application). A variable of more than one piece reports "receiving" progress through
// `reporter` (when there is one) as it comes.
Result<CalculatorFile> receive_file(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                    std::uint8_t type, EventSink* reporter);

}  // namespace corvane::usb
