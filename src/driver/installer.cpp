#include "driver/installer.h"

#include "driver/check.h"
#include "driver/kit_result.h"
#include "driver/secure_files.h"

namespace corvane::driver {

Result<> install_calculator(DeviceKit& kit) {
    auto entries = kit.list_calculators();
    if (!entries) return fail(entries.error());
    if (entries->empty()) return fail(kNoLongerConnected);
    auto code = kit.install(choose_for_install(*entries));
    if (!code) return fail(code.error());
    return installation_outcome(*code);
}

int run_installer(DeviceKit& kit, const std::optional<std::filesystem::path>& result_file,
                  std::optional<unsigned> owner_uid) {
    Result<> outcome = install_calculator(kit);
    if (result_file) (void)write_result_file(*result_file, outcome ? std::string("OK\n") : outcome.error() + "\n", owner_uid);
    return outcome ? 0 : 1;
}

}  // namespace corvane::driver
