// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "common/windows/wide_text.h"
#include "main/process_setup.h"

namespace corvane {

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(windows::utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void remove_environment_variable(const char* name) {
    ::SetEnvironmentVariableW(windows::wide_from_utf8(name).c_str(), nullptr);
    // The C runtime keeps a copy of its own.
    ::_putenv_s(name, "");
}

void report_fatal(const std::string& message) {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE && ::GetFileType(error) != FILE_TYPE_UNKNOWN) {
        // Written to the handle itself: a program without a console may have no C runtime stream for it.
        const std::string line = message + "\n";
        DWORD written = 0;
        ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    ::MessageBoxW(nullptr, windows::wide_from_utf8(message).c_str(), L"Corvane", MB_OK | MB_ICONERROR);
}

}  // namespace corvane
