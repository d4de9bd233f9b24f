#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::driver::linux_backend {

struct ProgramRun {
    int exit_code = -1;        // -1 when the program did not exit normally (killed by a signal)
    std::string error_output;  // what it wrote to its standard error, at most 4 KiB
};

// Starts `program` (an absolute path, no shell, no PATH search) with `arguments`, its standard input
// and output on /dev/null, and waits for its end. A program that cannot be started is the errno.
std::expected<ProgramRun, int> run_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments);

// The first of `candidates` that is an executable file, if any.
std::optional<std::filesystem::path> find_program(const std::vector<std::filesystem::path>& candidates);

}  // namespace corvane::driver::linux_backend
