/*
 * Builds the shared byte-count progress sentence for sending and receiving.
 */
#include "usb/progress_messages.h"

namespace corvane::usb {

std::string bytes_progress_message(std::string_view verb, std::string_view name, std::size_t done_bytes,
                                   std::size_t total_bytes) {
    std::string out(verb);
    out.append(" ").append(name).append(" (");
    // Integer division rounds down: 1500 of 3000 bytes reads "1 of 2 KB".
    out.append(std::to_string(done_bytes / 1024)).append(" of ").append(std::to_string(total_bytes / 1024));
    out.append(" KB)...");
    return out;
}

}  // namespace corvane::usb
