#pragma once

// The runner's standard streams and arguments, one file per platform (console_posix.cpp,
// console_windows.cpp): everything the program says and reads is UTF-8 bytes as they are, and a terminal
// shows the progress bar's escapes.

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::cli {

// The program's arguments as UTF-8: as given on POSIX systems; on Windows read from the command line's
// UTF-16, since main's narrow arguments come in the ANSI code page, which has no room for most letters.
std::vector<std::string> program_arguments(int argc, char** argv);

// Sets the standard streams up before anything is read or written. On Windows: bytes pass unchanged (no
// line feed turned into CR LF, no Ctrl-Z taken for the end of input), and a console shows UTF-8 and
// interprets the escapes the progress bar is drawn with (virtual-terminal processing). Nothing to do
// elsewhere.
void prepare_standard_streams();

// Whether standard output is a terminal that can show the progress bar redrawn in place (on Windows, a
// console whose virtual-terminal processing is on), and whether standard input is one to ask on.
bool output_is_terminal();
bool input_is_terminal();

// Reads at most `size` bytes from the file descriptor `fd` (0 is standard input) into `buffer`: the number
// read, 0 at the end of the input, -1 when reading failed.
std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size);

}  // namespace corvane::cli
