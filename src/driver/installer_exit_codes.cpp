#include "driver/installer_exit_codes.h"

#include <array>

#include "driver/installer.h"
#include "driver/kit_result.h"

namespace corvane::driver {
namespace {

constexpr int kInstallationBase = 100;
constexpr int kEnumerationBase = 200;
constexpr int kLastKitCode = 99;

// Codes 2 to 9, in this order. New sentences go at the end: a code keeps its meaning.
constexpr std::array<const char*, 5> kFixedSentences{
    kNoLongerConnected,   kInstallerTakesNoArguments, kInstallerNeedsAdministrator,
    kPackageFolderFailed, kDriverToolsMissing,
};
constexpr int kFixedBase = 2;
static_assert(kFixedBase + kFixedSentences.size() <= 10);

}  // namespace

std::optional<std::string> installer_exit_sentence(int code) {
    if (code == kInstallerSucceeded) return std::nullopt;
    if (code >= kFixedBase && code < kFixedBase + static_cast<int>(kFixedSentences.size()))
        return kFixedSentences[static_cast<std::size_t>(code - kFixedBase)];
    if (code > kInstallationBase && code <= kInstallationBase + kLastKitCode) {
        Result<> outcome = installation_outcome(-(code - kInstallationBase));
        if (!outcome) return outcome.error();
        return std::nullopt;  // a code that counts as success has no failure sentence
    }
    if (code > kEnumerationBase && code <= kEnumerationBase + kLastKitCode)
        return enumeration_failure(-(code - kEnumerationBase));
    return std::nullopt;
}

int installer_exit_code(const Result<>& outcome) {
    if (outcome) return kInstallerSucceeded;
    // The first code whose sentence this is. Several kit codes share a sentence (NoDevice and NotFound
    // both say the calculator has gone); any of them words it the same.
    for (int code = kFixedBase; code <= kEnumerationBase + kLastKitCode; ++code)
        if (auto sentence = installer_exit_sentence(code); sentence && *sentence == outcome.error())
            return code;
    return kInstallerUnlistedFailure;
}

}  // namespace corvane::driver
