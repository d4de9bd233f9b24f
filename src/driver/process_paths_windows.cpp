#include <windows.h>

#include <filesystem>
#include <string>

#include "common/windows/wide_text.h"
#include "driver/driver.h"

namespace corvane::driver {
namespace {

class ProcessPaths final : public SystemPaths {
public:
    // The program file this process was started from, in the system's UTF-16; a path longer than the
    // buffer is cut short and reported so, and asked for again with room for it.
    Result<std::filesystem::path> executable() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) return fail(windows::system_error_text(::GetLastError()));
            if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
            if (buffer.size() >= 32768) return fail(std::string("the program's path is longer than Windows allows"));
            buffer.resize(buffer.size() * 2);
        }
    }
};

}  // namespace

std::unique_ptr<SystemPaths> make_system_paths() { return std::make_unique<ProcessPaths>(); }

}  // namespace corvane::driver
