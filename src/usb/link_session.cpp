#include "usb/link_session.h"

#include "usb/calculator_contents.h"
#include "usb/dusb.h"
#include "usb/progress_messages.h"
#include "usb/variable_name.h"

namespace corvane::usb {

Result<CalculatorFile> receive_file(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                    std::uint8_t type, EventSink* reporter) {
    const std::string shown = readable_name(name);
    auto on_bytes = [&](std::size_t got, std::size_t size) {
        if (size <= dusb::kMaxPieceSize) return;  // one piece: nothing to follow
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
