/*
 * Finds the temporary and local application data folders through the Windows API, turning each
 * failure into a sentence with the system's error text.
 */
#include "common/system_folders.h"

// windows.h first: the shell's headers build on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "common/windows/wide_text.h"

namespace corvane {

Result<std::filesystem::path> temporary_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    // A length above MAX_PATH + 1 is the size the path would need, not a path written into the
    // buffer.
    if (length == 0 || length > MAX_PATH + 1)
        return fail("No folder for temporary files: " + windows::system_error_text(::GetLastError()));
    return std::filesystem::path(std::wstring(buffer, length));
}

Result<std::filesystem::path> user_data_folder() {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::filesystem::path path = SUCCEEDED(result) ? std::filesystem::path(folder) : std::filesystem::path();
    ::CoTaskMemFree(folder);
    if (!SUCCEEDED(result))
        return fail("No folder for this user's data: " + windows::system_error_text(static_cast<std::uint32_t>(result)));
    return path;
}

}  // namespace corvane
