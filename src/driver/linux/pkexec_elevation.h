#pragma once

#include <filesystem>
#include <vector>

#include "driver/environment.h"

namespace corvane::driver::linux_backend {

// Elevation through polkit's pkexec, started without a shell. pkexec answers 126 when the user
// dismissed the password dialog, 127 when authorisation failed or an error kept it from running
// the program (its own message on standard error tells which); otherwise the program's exit code.
class PkexecElevation final : public Elevation {
public:
    explicit PkexecElevation(std::vector<std::filesystem::path> candidates = {"/usr/bin/pkexec", "/bin/pkexec"})
        : candidates_(std::move(candidates)) {}
    std::expected<int, LaunchError> run_elevated(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) override;

private:
    std::vector<std::filesystem::path> candidates_;
};

}  // namespace corvane::driver::linux_backend
