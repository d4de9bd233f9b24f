/*
 * Takes the arguments after the program's path as given, unsets variables with unsetenv, and
 * prints a fatal message as one line on standard error.
 */
#include <cstdio>
#include <cstdlib>

#include "main/process_setup.h"

namespace corvane {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void remove_environment_variable(const char* name) {
    ::unsetenv(name);
}

void report_fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace corvane
