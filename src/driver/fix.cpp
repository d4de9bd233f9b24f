/*
 * Repairs the calculator's USB access: it checks first and returns at once when nothing needs
 * doing, then runs the program's own installer mode elevated and repeats the check until the
 * calculator comes back Ready. Every failure on the way becomes one sentence for the user; paths,
 * elevation and clock must all be set for the repair to start.
 */
#include "driver/fix.h"

#include "driver/check.h"
#include "driver/platform_texts.h"

namespace corvane::driver {
namespace {

// Strips surrounding whitespace so the installer's trailing line feed is dropped; output of
// whitespace alone becomes empty, which sends the caller to the exit-code sentence.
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
        // Only WrongDriver and NotRequired go on to the installer; a Ready status needs nothing
        // and is returned unchanged.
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
    // No prompt at all for a program that this user (or anyone but the administrator) could replace.
    if (auto allowed = environment.elevation->check_program(*executable); !allowed) return fail(allowed.error());

    auto run = environment.elevation->run_elevated(*executable, {kInstallerSwitch});
    if (!run) {
        if (run.error().declined) return fail(std::string(texts.declined));
        return fail("Failed to launch the driver installer: " + run.error().detail);
    }
    // A non-zero exit answers the installer's own sentence, trimmed; with empty output, exit code
    // 1 gives "Driver installation failed (exit code 1).".
    if (run->exit_code != 0) {
        std::string text = trim(run->output);
        if (!text.empty()) return fail(text);
        return fail("Driver installation failed (exit code " + std::to_string(run->exit_code) + ").");
    }

    // The calculator re-enumerates after the setup; give it about ten seconds to come back usable.
    for (int check = 0; check < kReturnChecks; ++check) {
        DriverStatus after = check_driver(environment);
        if (after.state.kind == DriverState::Kind::Ready) return after;
        environment.clock->sleep(kReturnPause);
    }
    // Reached after kReturnChecks checks with a pause after each (ten checks one second apart)
    // without a Ready answer.
    return fail(std::string(texts.not_back_online));
}

}  // namespace corvane::driver
