/*
 * Creates a fresh folder with a random name under the program data folder, or under a given
 * parent, with a descriptor that admits only the system and the administrators. The folder is
 * removed with its contents when its owner is destroyed. create gets the parent first, builds the
 * descriptor from its SDDL text, then tries up to four random names. A moved-from object holds an
 * empty path and so deletes nothing.
 */
#include "driver/windows/private_folder.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "common/windows/wide_text.h"

namespace corvane::driver::windows_backend {
namespace {

// Full control for the system and the administrators, inherited by everything inside; the protected flag
// keeps the parent's entries (which let users create folders there) out.
constexpr const wchar_t* kAdministratorsOnly = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

Result<std::filesystem::path> program_data() {
    PWSTR folder = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
    if (FAILED(result)) {
        ::CoTaskMemFree(folder);
        return fail("the program data folder is unknown: " +
                    windows::system_error_text(static_cast<std::uint32_t>(result)));
    }
    // The path copies the text before the buffer is freed on the next line.
    std::filesystem::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

Result<std::wstring> random_name() {
    std::array<unsigned char, 16> bytes{};
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return fail(std::string("no random numbers"));
    std::wstring name = L"corvane-winusb-";
    constexpr const wchar_t* kHex = L"0123456789abcdef";
    // Each random byte becomes two lowercase hex digits, high nibble first, so the byte 0x3c adds
    // "3c" and 16 bytes give a 32-character suffix.
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(std::filesystem::path parent) {
    if (parent.empty()) {
        auto data = program_data();
        if (!data) return fail(data.error());
        parent = std::move(*data);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return fail(windows::system_error_text(::GetLastError()));
    // The descriptor must outlive every CreateDirectoryW attempt; LocalFree releases it on every
    // return.
    std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    std::string last_error = "no free name";
    // A new folder or none: CreateDirectoryW fails on a name that is taken, whoever took it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto name = random_name();
        if (!name) return fail(name.error());
        std::filesystem::path path = parent / *name;
        if (::CreateDirectoryW(path.c_str(), &attributes)) return PrivateFolder(std::move(path));
        const DWORD error = ::GetLastError();
        last_error = windows::system_error_text(error);
        // Only a name collision earns another try; any other error ends the loop and is reported.
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    return fail(std::move(last_error));
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Errors are ignored, since a destructor cannot report files that remained.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvane::driver::windows_backend
