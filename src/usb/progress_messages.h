#pragma once

// The link's progress sentences for data on its way, one builder for sending and receiving alike.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::usb {

// "{verb} {name} ({done} of {total} KB)...", kilobytes rounded down: "Sending NOTES (3 of 12 KB)...".
std::string bytes_progress_message(std::string_view verb, std::string_view name, std::size_t done_bytes,
                                   std::size_t total_bytes);

}  // namespace corvane::usb
