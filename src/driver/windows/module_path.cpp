/*
 * Reads the executable's path with GetModuleFileNameW into a buffer that starts at MAX_PATH and
 * doubles while the answer fills it.
 */
#include "driver/windows/module_path.h"

#include <windows.h>

#include <string>

#include "common/windows/wide_text.h"

namespace corvane::driver::windows_backend {

Result<std::filesystem::path> running_module_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(windows::system_error_text(::GetLastError()));
        // A length equal to the buffer size means the path was cut short, so only a smaller length
        // is complete; growth stops once the size reaches 32768.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return fail(std::string("the program's path is too long"));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace corvane::driver::windows_backend
