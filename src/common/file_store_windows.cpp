#include "common/file_store.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <string>

#include "common/windows/wide_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string system_text(DWORD code) { return windows::system_error_text(code); }

bool name_taken(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// A temporary file in the target's folder: on the same volume, so that taking the final name is a rename,
// never a copy. Removed unless it was given its name.
class Temporary {
public:
    ~Temporary() {
        if (!path_.empty()) ::DeleteFileW(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void published() { path_.clear(); }

    // Creates it (with the folder's inherited permissions, as any new file of the user's) with `data` in
    // it, flushed to the disk. CREATE_NEW takes only a name nothing has, decided by the system as it
    // creates the file; a link or other reparse point of that name is a name taken, never opened.
    Result<> create(const fs::path& folder, std::span<const std::uint8_t> data) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            wchar_t name[40];
            std::swprintf(name, sizeof name / sizeof name[0], L".corvane-%08x%08x.part", random(), random());
            fs::path candidate = folder / name;
            HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                const DWORD code = ::GetLastError();
                if (name_taken(code)) continue;
                return fail(system_text(code));
            }
            path_ = std::move(candidate);
            return fill(file, data);
        }
        return fail(std::string("no temporary file name was free"));
    }

private:
    static Result<> fill(HANDLE file, std::span<const std::uint8_t> data) {
        std::size_t written = 0;
        while (written < data.size()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1u << 30));
            DWORD done = 0;
            if (!::WriteFile(file, data.data() + written, piece, &done, nullptr)) {
                const DWORD code = ::GetLastError();
                ::CloseHandle(file);
                return fail(system_text(code));
            }
            written += done;
        }
        DWORD code = ::FlushFileBuffers(file) ? 0 : ::GetLastError();
        if (!::CloseHandle(file) && code == 0) code = ::GetLastError();
        if (code != 0) return fail(system_text(code));
        return {};
    }

    fs::path path_;
};

fs::path folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(L".") : folder;
}

}  // namespace

// MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk. With MOVEFILE_REPLACE_EXISTING the
// rename takes the place of whatever had the name as an entry of the folder: a link or other reparse point
// there is replaced, never followed to what it points at.
Result<> write_file_replacing(const fs::path& path, std::span<const std::uint8_t> data) {
    Temporary temporary;
    if (auto created = temporary.create(folder_of(path), data); !created) return created;
    if (!::MoveFileExW(temporary.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(system_text(::GetLastError()));
    temporary.published();
    return {};
}

// Without MOVEFILE_REPLACE_EXISTING the rename fails when anything has the name (a file, a folder, a link),
// decided by the system as it renames: a file that appears meanwhile is never replaced.
Result<bool> write_new_file(const fs::path& path, std::span<const std::uint8_t> data) {
    Temporary temporary;
    if (auto created = temporary.create(folder_of(path), data); !created) return std::unexpected(created.error());
    if (!::MoveFileExW(temporary.path().c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (name_taken(code)) return false;
        return fail(system_text(code));
    }
    temporary.published();
    return true;
}

}  // namespace corvane
