#include "cli/console.h"

// windows.h first: shellapi.h builds on its definitions.
#include <windows.h>

#include <fcntl.h>  // the C runtime's _O_BINARY for _setmode
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/windows/wide_text.h"

namespace corvane::cli {
namespace {

// Set by prepare_standard_streams: the output console takes the escapes.
bool g_output_console_takes_escapes = false;

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(windows::utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void prepare_standard_streams() {
    // Our own lines end in a line feed alone, as on every system, and input is read as it comes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::SetConsoleCP(CP_UTF8);  // delete's answer
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!::GetConsoleMode(out, &mode)) return;  // a file or a pipe: no console to set up
    ::SetConsoleOutputCP(CP_UTF8);
    g_output_console_takes_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                                     ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console without virtual-terminal processing (before Windows 10) would print the escapes as text: the
// progress is then written line by line, as into a file.
bool output_is_terminal() { return g_output_console_takes_escapes; }

bool input_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

}  // namespace corvane::cli
