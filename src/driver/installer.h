#pragma once

// The installer mode's flow, in the elevated copy: find the calculator, set up its USB access with
// the kit, write the one-line outcome on standard output, answer the exit code.

#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"
#include "driver/environment.h"

namespace corvane::driver {

// The outcome of the installation itself: success, or the sentence for the user.
Result<> install_calculator(DeviceKit& kit);

// Runs the installation, writes "OK\n" or the message and "\n" to `out`, and answers 0 on success, 1 on
// failure.
int run_installer(DeviceKit& kit, std::ostream& out);

// The installer mode takes no argument after its switch: it writes to no file and reads nothing it is
// told. Started with any, it does nothing but say so.
inline constexpr const char* kInstallerTakesNoArguments = "The USB access setup takes no arguments.";
// It changes the system's configuration, which only the administrator may do: run by anyone else it
// stops before it touches anything.
inline constexpr const char* kInstallerNeedsAdministrator = "The USB access setup must run with administrator rights.";

// Whether the installer mode may go on with these arguments and this effective user id; the sentence
// it stops with otherwise. Only Linux asks for the administrator: elsewhere the kit itself refuses.
Result<> installer_may_run(const std::vector<std::string>& arguments, unsigned effective_uid, bool needs_root);

}  // namespace corvane::driver
