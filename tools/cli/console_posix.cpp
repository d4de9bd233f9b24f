/*
 * POSIX side of the console interface: arguments and streams pass unchanged, isatty tells
 * terminals apart, and read_some retries reads that a signal interrupted.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::cli {

std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepare_standard_streams() {}

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }
bool input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        // EINTR means a signal came before any byte arrived, so reading starts again.
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace corvane::cli
