// The Windows driver set-up's own pieces, run under Wine: the elevated start through the shell and the
// outcome read from the exit code alone, the installer mode's refusal of any argument, the private folder
// the package is prepared in, and libwdi's preparation of a WinUSB package.

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/windows/wide_text.h"
#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/installer_exit_codes.h"
#include "driver/kit_result.h"
#include "driver/windows/libwdi_kit.h"
#include "driver/windows/private_folder.h"
#include "driver/windows/shell_elevation.h"

namespace corvane::driver {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the system's temporary folder, removed at the end.
class Scratch {
  public:
    Scratch() {
        path_ =
            fs::temp_directory_path() / ("corvane-driver-test-" + std::to_string(::GetCurrentProcessId()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The elevated copy's stand-in, built beside this test: it ends with the code it is given.
fs::path exit_probe() {
    auto self = make_system_paths()->executable();
    return self ? self->parent_path() / "corvane_exit_probe.exe" : fs::path();
}

TEST(ShellElevation, TheOutcomeComesFromTheExitCodeAlone) {
    // Wine has no consent prompt: "runas" starts the probe as it is.
    windows_backend::ShellElevation elevation;
    ASSERT_TRUE(fs::exists(exit_probe()));
    struct Case {
        int code;
        std::string output;
    };
    const Case cases[] = {
        {0, ""},
        {107, installation_outcome(-7).error()},  // timed out
        {203, enumeration_failure(-3)},
        {3, kInstallerTakesNoArguments},
        {1, ""},  // no sentence: fix_driver words it with the code
        {42, ""},
    };
    for (const Case& c : cases) {
        auto run = elevation.run_elevated(exit_probe(), {std::to_string(c.code)});
        ASSERT_TRUE(run) << run.error().detail;
        EXPECT_EQ(run->exit_code, c.code);
        EXPECT_EQ(run->output, c.output) << c.code;
    }
    auto missing = elevation.run_elevated(exit_probe().parent_path() / "no-such-program.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().declined);
    EXPECT_FALSE(missing.error().detail.empty());
}

TEST(InstallerMode, RefusesAnyArgumentBeforeTouchingAnything) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"extra"}, std::vector<std::string>{"C:\\Users\\Public\\result.txt"},
          std::vector<std::string>{""}})
        EXPECT_EQ(run_installer_mode(arguments), installer_exit_code(fail(kInstallerTakesNoArguments)));
}

TEST(SystemPaths, NameThisProgram) {
    auto program = make_system_paths()->executable();
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(program->filename(), "driver_windows_test.exe");
    EXPECT_TRUE(fs::exists(*program));
}

TEST(PrivateFolder, NewEachTimeForTheAdministratorsAloneAndGoneAfterwards) {
    Scratch scratch;
    fs::path first_path;
    {
        auto first = windows_backend::PrivateFolder::create(scratch.path());
        auto second = windows_backend::PrivateFolder::create(scratch.path());
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        first_path = first->path();
        EXPECT_NE(first_path, second->path());
        EXPECT_EQ(first_path.parent_path(), scratch.path());
        EXPECT_TRUE(fs::is_directory(first_path));
        std::ofstream(first_path / "generated.inf") << "x";

        // Its access list: two entries, the system's and the administrators' (Wine keeps neither the
        // protection from the parent's entries nor the administrators' group, and shows its one user in
        // their place), and nothing for everyone, the users or the signed-in users.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL acl = nullptr;
        ASSERT_EQ(::GetNamedSecurityInfoW(first_path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &acl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(acl, nullptr);
        EXPECT_EQ(acl->AceCount, 2u);
        LPWSTR sddl = nullptr;
        ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
        const std::string text = windows::utf8_from_wide(sddl);
        ::LocalFree(sddl);
        ::LocalFree(descriptor);
        EXPECT_NE(text.find("(A;OICI;FA;;;SY)"), std::string::npos) << text;
        for (const char* nobody : {";;;WD)", ";;;BU)", ";;;AU)", ";;;IU)"})
            EXPECT_EQ(text.find(nobody), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(Libwdi, PreparesAWinUsbPackageForTheCalculator) {
    Scratch scratch;
    auto code = windows_backend::prepare_winusb_package(DeviceEntry{}, scratch.path());
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << kit_code_name(*code);
    std::ifstream inf(scratch.path() / "generated.inf", std::ios::binary);
    ASSERT_TRUE(inf);
    // libwdi writes the INF in UTF-16.
    const std::string bytes((std::istreambuf_iterator<char>(inf)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    const std::string text = windows::utf8_from_wide(wide);
    EXPECT_NE(text.find("\"VID_0451&PID_E008\""), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("WinUSB"), std::string::npos);
    EXPECT_TRUE(fs::exists(scratch.path() / "amd64" / "winusbcoinstaller2.dll"));
}

}  // namespace
}  // namespace corvane::driver
