#include "driver/fix.h"

#include <system_error>

#include "driver/check.h"
#include "driver/platform_texts.h"
#include "driver/secure_files.h"

namespace corvane::driver {
namespace {

std::string trim(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

Result<DriverStatus> fix_driver(DriverEnvironment& environment) {
    const PlatformTexts& texts = texts_for(environment.platform);

    DriverStatus before = check_driver(environment);
    switch (before.state.kind) {
        case DriverState::Kind::Ready: return before;
        case DriverState::Kind::NoDevice: return fail(std::string(kFixNoDevice));
        case DriverState::Kind::Error: return fail(before.state.error);
        case DriverState::Kind::WrongDriver:
        case DriverState::Kind::NotRequired: break;
    }

    if (environment.paths == nullptr || environment.elevation == nullptr || environment.clock == nullptr)
        return fail("Failed to launch the driver installer: this system has no driver installer");
    auto executable = environment.paths->executable();
    if (!executable) return fail("Could not locate the application executable: " + executable.error());

    auto temp = environment.paths->temp_directory();
    if (!temp) return fail("Failed to create temp dir: " + temp.error());
    const std::filesystem::path work_directory = *temp / kWorkDirectoryName;
    if (auto prepared = prepare_work_directory(work_directory); !prepared)
        return fail("Failed to create temp dir: " + prepared.error());

    const std::filesystem::path result_file = work_directory / kResultFileName;
    std::error_code ignored;
    std::filesystem::remove(result_file, ignored);

    auto exit_code = environment.elevation->run_elevated(*executable, {kInstallerSwitch, result_file.string()});
    if (!exit_code) {
        if (exit_code.error().declined) return fail(std::string(texts.declined));
        return fail("Failed to launch the driver installer: " + exit_code.error().detail);
    }
    if (*exit_code != 0) {
        std::string text = trim(read_text_file(result_file));
        if (!text.empty()) return fail(text);
        return fail("Driver installation failed (exit code " + std::to_string(*exit_code) + ").");
    }

    // The calculator re-enumerates after the setup; give it about ten seconds to come back usable.
    for (int check = 0; check < kReturnChecks; ++check) {
        DriverStatus after = check_driver(environment);
        if (after.state.kind == DriverState::Kind::Ready) return after;
        environment.clock->sleep(kReturnPause);
    }
    return fail(std::string(texts.not_back_online));
}

}  // namespace corvane::driver
