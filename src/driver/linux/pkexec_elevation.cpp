#include "driver/linux/pkexec_elevation.h"

#include <cstring>

#include "driver/linux/process.h"

namespace corvane::driver::linux_backend {
namespace {

constexpr int kDismissed = 126;
constexpr int kNotAuthorisedOrError = 127;

std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    std::size_t start = text.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

std::expected<int, LaunchError> PkexecElevation::run_elevated(const std::filesystem::path& program,
                                                              const std::vector<std::string>& arguments) {
    auto pkexec = find_program(candidates_);
    if (!pkexec) {
        std::string where = candidates_.empty() ? std::string("pkexec") : candidates_.front().string();
        return std::unexpected(LaunchError{false, where + ": " + std::strerror(ENOENT)});
    }
    std::vector<std::string> pkexec_arguments{program.string()};
    pkexec_arguments.insert(pkexec_arguments.end(), arguments.begin(), arguments.end());
    auto run = run_program(*pkexec, pkexec_arguments);
    if (!run) return std::unexpected(LaunchError{false, pkexec->string() + ": " + std::strerror(run.error())});

    // Our installer only ever ends with 0 or 1, so 126 and 127 are pkexec's own.
    if (run->exit_code == kDismissed) return std::unexpected(LaunchError{true, {}});
    if (run->exit_code == kNotAuthorisedOrError) {
        if (run->error_output.find("Not authorized") != std::string::npos)
            return std::unexpected(LaunchError{true, {}});
        std::string detail = last_line(run->error_output);
        if (detail.empty()) detail = "pkexec could not start the installer (exit code 127)";
        return std::unexpected(LaunchError{false, detail});
    }
    return run->exit_code;
}

}  // namespace corvane::driver::linux_backend
