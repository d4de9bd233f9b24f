/*
 * Runs in the elevated copy: lists the calculators, installs on the one choose_for_install picks,
 * and reports the outcome as one output line and an exit code of 0 or 1.
 */
#include "driver/installer.h"

#include "driver/check.h"
#include "driver/kit_result.h"

namespace corvane::driver {

Result<> install_calculator(DeviceKit& kit) {
    auto entries = kit.list_calculators();
    if (!entries) return fail(entries.error());
    if (entries->empty()) return fail(kNoLongerConnected);
    auto code = kit.install(choose_for_install(*entries));
    if (!code) return fail(code.error());
    return installation_outcome(*code);
}

int run_installer(DeviceKit& kit, std::ostream& out) {
    Result<> outcome = install_calculator(kit);
    out << (outcome ? std::string("OK") : outcome.error()) << '\n';
    out.flush();
    return outcome ? 0 : 1;
}

Result<> installer_may_run(const std::vector<std::string>& arguments, unsigned effective_uid, bool needs_root) {
    // Any argument is refused before the user id is looked at, and the user id matters only when
    // needs_root is set.
    if (!arguments.empty()) return fail(kInstallerTakesNoArguments);
    if (needs_root && effective_uid != 0) return fail(kInstallerNeedsAdministrator);
    return {};
}

}  // namespace corvane::driver
