#pragma once

// How the elevated installer answers where its output cannot be read: on Windows the shell starts it
// elevated in a process of its own, and all that comes back is its exit code. Every sentence the
// installer mode can end with has a code of its own in one fixed table, so the asking side words the
// outcome from the code alone and takes nothing else from the elevated side.
//
//   0          success
//   1          a failure the table does not hold (the asking side words it with the exit code)
//   2 to 9     the installer's own sentences (kFixedSentences below)
//   100 + n    the installation ended with the kit's code -n (installation_outcome)
//   200 + n    listing the devices failed with the kit's code -n (enumeration_failure)
// for the kit's codes -1 to -99.

#include <optional>
#include <string>

#include "common/result.h"

namespace corvane::driver {

inline constexpr int kInstallerSucceeded = 0;
inline constexpr int kInstallerUnlistedFailure = 1;

// The elevated copy could not make the private folder that the driver package is prepared in.
inline constexpr const char* kPackageFolderFailed =
    "The driver package could not be prepared: its private folder could not be created. Restart the "
    "computer, "
    "then try again.";

// libwdi.dll, which lists the devices and installs the driver on Windows, is not beside the program.
inline constexpr const char* kDriverToolsMissing =
    "Corvane's driver tools (libwdi.dll) are missing from its folder. Reinstall Corvane, then try again.";

// The exit code for this outcome.
int installer_exit_code(const Result<>& outcome);

// The sentence the code stands for (its failure), nothing for success; nothing either for a code the table
// does not hold.
std::optional<std::string> installer_exit_sentence(int code);

}  // namespace corvane::driver
