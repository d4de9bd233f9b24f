#pragma once

// Folders that only their owner (root, for the USB access setup) may change, opened one by one from a
// trusted start down, and files written in them through the open folder. udev runs what its rules name
// as root, so the setup writes its rule only where nobody else could have put one: a folder that is a
// symbolic link, belongs to someone else or that others may write to is refused before anything is
// made or written in it. Folders it makes have mode 0755 and files it writes the mode asked for,
// whatever the umask of whoever started the setup.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::driver::linux_backend {

// An open folder, for the *at calls; closed with the object.
class OpenFolder {
public:
    explicit OpenFolder(int fd) : fd_(fd) {}
    OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();
    int fd() const { return fd_; }

private:
    int fd_;
};

struct FolderError {
    // A folder that others than its owner could have changed ("/etc/udev can be changed by others than
    // root", "... is a symbolic link", "... belongs to user 1000"); otherwise the system could not do it
    // ("/etc/udev: Read-only file system").
    bool unsafe = false;
    std::string text;
};

// Opens `folder`, which lies below `from` (or is it): checks `from`, then for each folder below it makes
// it when missing (mode 0755) and checks it, before going into it. Each must be a folder, not a symbolic
// link, belong to `owner` and be writable by no one else.
std::expected<OpenFolder, FolderError> open_owned_folder(const std::filesystem::path& from,
                                                         const std::filesystem::path& folder, uid_t owner);

// The text of the regular file `name` in `folder` when only `owner` can change it (it belongs to `owner`
// and nobody else may write to it), never through a link; none otherwise.
std::optional<std::string> read_owned_file_in(const OpenFolder& folder, const std::string& name, uid_t owner);

// Writes `text` as `name` in `folder` with `mode`: through a new temporary file beside it, flushed, then
// renamed over whatever had the name (a link there is replaced, not followed). The error is the system's
// description.
Result<> replace_file_in(const OpenFolder& folder, const std::string& name, std::string_view text,
                         mode_t mode);

}  // namespace corvane::driver::linux_backend
