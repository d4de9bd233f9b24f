/*
 * Finds the running program's file by reading the /proc/self/exe link and passing it to
 * running_program_path together with an existence test.
 */
#include <filesystem>
#include <system_error>

#include "driver/driver.h"

namespace corvane::driver {
namespace {

class ProcessPaths final : public SystemPaths {
public:
    Result<std::filesystem::path> executable() override {
        std::error_code ec;
        // The error_code overload turns a failed read into a Result error instead of an exception.
        auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message());
        return running_program_path(link.string(), [](const std::filesystem::path& path) {
            // An error while testing counts as not existing.
            std::error_code ignored;
            return std::filesystem::exists(path, ignored);
        });
    }
};

}  // namespace

std::unique_ptr<SystemPaths> make_system_paths() { return std::make_unique<ProcessPaths>(); }

}  // namespace corvane::driver
