#include "driver/installer_mode.h"

namespace corvane::driver {

int run_installer_mode(const std::optional<std::string>&) {
    // The driver installer is not built yet: the mode reports failure and does nothing else.
    return 1;
}

}  // namespace corvane::driver
