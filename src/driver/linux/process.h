#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::driver::linux_backend {

// What each of a program's two output streams keeps, at most.
inline constexpr std::size_t kProgramOutputLimit = 4096;

struct ProgramRun {
    int exit_code = -1;        // -1 when the program did not exit normally (killed by a signal)
    std::string output;        // what it wrote to its standard output, at most kProgramOutputLimit bytes
    std::string error_output;  // what it wrote to its standard error, likewise
};

// Starts `program` (an absolute path, no shell, no PATH search) with `arguments`, its standard input on
// /dev/null, and waits for its end, reading both its output streams meanwhile. A program that cannot
// be started is the errno.
std::expected<ProgramRun, int> run_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments);

// The first of `candidates` that is an executable file, if any.
std::optional<std::filesystem::path> find_program(const std::vector<std::filesystem::path>& candidates);

}  // namespace corvane::driver::linux_backend
