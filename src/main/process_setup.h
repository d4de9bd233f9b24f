#pragma once

// What the window program takes from and gives back to the system around it before any window exists:
// its arguments, its environment, and the sentence it ends with when it cannot start. The platform's seam:
// process_setup_posix.cpp, process_setup_windows.cpp.

#include <string>
#include <vector>

namespace corvane {

// The arguments after the program's path, as UTF-8: as given on POSIX systems; on Windows read from the
// command line's UTF-16 (main's narrow arguments come in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Removes a variable from this process's environment, before any thread or library reads it.
void remove_environment_variable(const char* name);

// Says why the program cannot start, on standard error. A Windows program without a console whose
// standard error leads nowhere (started from the Start menu) shows it in a message box instead.
void report_fatal(const std::string& message);

}  // namespace corvane
