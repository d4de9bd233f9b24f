#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "driver/environment.h"

namespace corvane::driver::linux_backend {

// Whether only root can change `program`: an absolute path without symbolic links whose file is a
// regular file, and whose file and every folder above it belong to root and are writable by nobody
// else (no write bit for group or others, which also rules out access lists that grant writing).
// The first thing found wrong, from the file upwards, otherwise.
Result<> only_root_can_change(const std::filesystem::path& program);

// Elevation through polkit's pkexec, started without a shell, only for a program that only root can
// change (see above): pkexec shows its prompt while the program's path is fixed, and anyone who could
// swap the file in that time could run anything as root. pkexec answers 126 when the user dismissed
// the password dialog, 127 when authorisation failed or an error kept it from running the program (its
// own message on standard error tells which); otherwise it passes the program's exit code, and the
// program's standard output reaches us through it.
class PkexecElevation final : public Elevation {
public:
    // `refusal`: the sentence for a program that may not be elevated (how to set up access without us).
    explicit PkexecElevation(std::string refusal,
                             std::vector<std::filesystem::path> candidates = {"/usr/bin/pkexec", "/bin/pkexec"})
        : refusal_(std::move(refusal)), candidates_(std::move(candidates)) {}
    Result<> check_program(const std::filesystem::path& program) override;
    std::expected<InstallerRun, LaunchError> run_elevated(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments) override;

private:
    std::string refusal_;
    std::vector<std::filesystem::path> candidates_;
};

}  // namespace corvane::driver::linux_backend
