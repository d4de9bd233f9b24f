#pragma once

// The runner's forms for people at a terminal: what is on the calculator, getting and sending files,
// a screenshot, a backup. None needs a sign-in: they move the user's own files.
//
//   corvane-cli list
//   corvane-cli get NAME [--type=N] [-o FILE]
//   corvane-cli send FILE...
//   corvane-cli screenshot [-o FILE.png]
//   corvane-cli backup DIR

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "usb/usb_device.h"

namespace corvane::cli {

bool is_user_command(std::string_view word);

// Runs the form `words[0]` with the words after it. Progress goes to `out` as a bar when `terminal`,
// else as plain lines; failures to `err`. Returns the exit status: 0 done, 1 failed, 2 not understood.
int run_user_command(std::span<const std::string> words, usb::UsbBackend& usb, std::ostream& out, std::ostream& err,
                     bool terminal);

}  // namespace corvane::cli
