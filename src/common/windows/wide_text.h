#pragma once

// Text at the Windows API's boundary: our text is UTF-8, the system's UTF-16. Converted here and nowhere
// else, right where a W function is called or has answered.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::windows {

// Bytes that are not UTF-8 become U+FFFD; so does an unpaired surrogate the other way.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The system's description of an error code from GetLastError ("Access is denied"), without the full
// stop and line break the system ends it with; the code in hexadecimal when it has none.
std::string system_error_text(std::uint32_t code);

}  // namespace corvane::windows
