// The elevated installer's outcome carried by its exit code alone: every sentence it can end with comes
// back word for word on the asking side, and the codes keep their places.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/installer.h"
#include "driver/installer_exit_codes.h"
#include "driver/kit_result.h"

namespace corvane::driver {
namespace {

std::vector<int> kit_codes() {
    std::vector<int> codes;
    for (int code = -1; code >= -19; --code) codes.push_back(code);
    codes.push_back(-99);
    return codes;
}

TEST(InstallerExitCodes, EverySentenceTheInstallerEndsWithComesBackWordForWord) {
    std::vector<std::string> sentences{kNoLongerConnected, kInstallerTakesNoArguments,
                                       kInstallerNeedsAdministrator, kPackageFolderFailed,
                                       kDriverToolsMissing};
    for (int code : kit_codes()) {
        if (Result<> outcome = installation_outcome(code); !outcome) sentences.push_back(outcome.error());
        sentences.push_back(enumeration_failure(code));
    }
    for (const std::string& sentence : sentences) {
        const int code = installer_exit_code(fail(sentence));
        EXPECT_GT(code, kInstallerUnlistedFailure) << sentence;
        EXPECT_EQ(installer_exit_sentence(code), sentence) << code;
    }
}

TEST(InstallerExitCodes, CodesKeepTheirPlaces) {
    struct Case {
        std::string sentence;
        int code;
    };
    const Case cases[] = {
        {kNoLongerConnected, 2},  // also what the kit's NoDevice and NotFound say
        {kInstallerTakesNoArguments, 3},
        {kPackageFolderFailed, 5},
        {kDriverToolsMissing, 6},
        {installation_outcome(-7).error(), 107},   // timed out
        {installation_outcome(-18).error(), 118},  // signature; Unsigned (-19) says the same
        {installation_outcome(-99).error(), 199},
        {enumeration_failure(-3), 203},  // "USB device enumeration failed: Access"
        {enumeration_failure(-99), 299},
    };
    for (const Case& c : cases) EXPECT_EQ(installer_exit_code(fail(c.sentence)), c.code) << c.sentence;
    EXPECT_EQ(installer_exit_code({}), kInstallerSucceeded);
    EXPECT_EQ(installer_exit_sentence(kInstallerSucceeded), std::nullopt);
}

TEST(InstallerExitCodes, WhatTheTableDoesNotHoldHasNoSentence) {
    // A kit code outside the table names itself in its sentence, which no exit code carries: the asking
    // side then says "Driver installation failed (exit code 1)."
    EXPECT_EQ(installer_exit_code(installation_outcome(-150)), kInstallerUnlistedFailure);
    EXPECT_EQ(installer_exit_code(fail("anything else")), kInstallerUnlistedFailure);
    for (int code : {1, 7, 9, 100, 113, 200, 300, -1, 5000})
        EXPECT_EQ(installer_exit_sentence(code), std::nullopt) << code;  // 113: Exists counts as success
}

}  // namespace
}  // namespace corvane::driver
