/*
 * Elevates the installer on Linux through pkexec: check_program refuses a program unless it and
 * every folder above it can be changed only by root, and run_elevated starts pkexec with the
 * program and its arguments, then tells pkexec's own exit codes apart from the installer's. A
 * refused prompt becomes a declined LaunchError; other pkexec failures carry its last line of
 * standard error.
 */
#include "driver/linux/pkexec_elevation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "driver/linux/process.h"

namespace corvane::driver::linux_backend {
namespace {

constexpr int kDismissed = 126;
constexpr int kNotAuthorisedOrError = 127;

// The last non-blank line with trailing whitespace dropped: "a\nb\n\n" gives "b"; text of
// whitespace alone gives empty.
std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    std::size_t start = text.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

Result<> only_root_can_change(const std::filesystem::path& program) {
    // Relative paths, paths with "." or ".." parts, and paths ending in a separator are refused
    // before any file is looked at.
    if (!program.is_absolute() || program.lexically_normal() != program || !program.has_filename())
        return fail(program.string() + " is not a plain absolute path");
    std::filesystem::path current = program;
    // Walks from the file up to the root: the first step must be a regular file and each later one
    // a folder; lstat does not follow links, so a link anywhere on the way is refused.
    for (bool file = true;; file = false) {
        const std::string name = current.string();
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return fail(name + ": " + std::strerror(errno));
        if (S_ISLNK(st.st_mode)) return fail(name + " is a symbolic link");
        if (file && !S_ISREG(st.st_mode)) return fail(name + " is not a regular file");
        if (!file && !S_ISDIR(st.st_mode)) return fail(name + " is not a folder");
        if (st.st_uid != 0) return fail(name + " belongs to user " + std::to_string(st.st_uid));
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(name + " can be changed by others than root");
        // The root folder itself passes every test before the walk ends.
        if (current == current.root_path()) return {};
        current = current.parent_path();
    }
}

Result<> PkexecElevation::check_program(const std::filesystem::path& program) {
    if (!only_root_can_change(program)) return fail(refusal_);
    return {};
}

std::expected<InstallerRun, LaunchError> PkexecElevation::run_elevated(const std::filesystem::path& program,
                                                                       const std::vector<std::string>& arguments) {
    auto pkexec = find_program(candidates_);
    if (!pkexec) {
        // The error names the first candidate path, or pkexec when the list is empty, with the
        // system's text for a missing file.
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
        // A 127 whose standard error says "Not authorized" counts as declined; any other 127
        // carries pkexec's last error line.
        if (run->error_output.find("Not authorized") != std::string::npos)
            return std::unexpected(LaunchError{true, {}});
        std::string detail = last_line(run->error_output);
        if (detail.empty()) detail = "pkexec could not start the installer (exit code 127)";
        return std::unexpected(LaunchError{false, detail});
    }
    return InstallerRun{run->exit_code, std::move(run->output)};
}

}  // namespace corvane::driver::linux_backend
