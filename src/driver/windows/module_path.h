#pragma once

// The running program's own file (GetModuleFileNameW): the elevated copy is started from it, and the DLLs
// shipped beside it are loaded from its folder.

#include <filesystem>

#include "common/result.h"

namespace corvane::driver::windows_backend {

Result<std::filesystem::path> running_module_path();

}  // namespace corvane::driver::windows_backend
