#pragma once

// The runner's forms for people at a terminal: what the calculator says of itself, what is on it, getting and sending files,
// deleting a variable, a screenshot, a backup. None needs a sign-in: they move the user's own files.
//
//   corvane-cli calculators
//   corvane-cli info
//   corvane-cli list
//   corvane-cli get NAME [--type=N] [-o FILE]
//   corvane-cli send FILE...
//   corvane-cli delete NAME [--type=N] [--yes]
//   corvane-cli screenshot [-o FILE.png]
//   corvane-cli backup DIR
//
// Each works with the first calculator on the bus, or with `--device ID` (as `calculators` lists them) the
// one at that place; with `--all`, send goes to every calculator at once and list, get, screenshot and
// backup take each in turn, its files in a folder named by its identity.
//
// Files are written through the store the window uses (common/file_store.h): whole or not at all,
// never through a link; a file named with -o may be replaced, any other name never is. Names from the
// calculator are printed with their control characters escaped, one line per variable.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "usb/usb_device.h"

namespace corvane::cli {

bool is_user_command(std::string_view word);

// Where a form talks to the person: progress as a bar when `out_is_terminal`, else as plain lines;
// failures to `err`; a question (delete's) is asked on `out` and answered on `in` only when
// `in_is_terminal`.
struct Console {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool out_is_terminal = false;
    bool in_is_terminal = false;
};

// Runs the form `words[0]` with the words after it. Returns the exit status: 0 done, 1 failed, 2 not
// understood.
int run_user_command(std::span<const std::string> words, usb::UsbBackend& usb, Console console);

}  // namespace corvane::cli
