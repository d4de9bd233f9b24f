/*
 * Opens a chain of folders one level at a time through descriptors, and reads or replaces files
 * through the last of them. open_owned_folder opens the absolute `from`, then for each part below
 * it makes the folder with mkdirat and opens it with openat relative to the previous descriptor. A
 * name swapped higher up therefore cannot redirect a later step. Each level passes check: a
 * folder, owned by `owner`, not writable by group or others. OpenFolder owns each descriptor and
 * closes it when replaced or destroyed. read_owned_file_in and replace_file_in work only through
 * such a folder's descriptor with the *at calls.
 */
#include "driver/linux/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace corvane::driver::linux_backend {
namespace {

// Applied again with fchmod after mkdirat, because the umask may have narrowed it.
constexpr mode_t kFolderMode = 0755;

// unsafe=true marks a refusal over ownership, permissions or a link; system_error marks a failed
// call, with strerror's text.
std::unexpected<FolderError> unsafe(const std::filesystem::path& path, const std::string& why) {
    return std::unexpected(FolderError{true, path.string() + " " + why});
}

std::unexpected<FolderError> system_error(const std::filesystem::path& path, int code) {
    return std::unexpected(FolderError{false, path.string() + ": " + std::strerror(code)});
}

// What the open folder at `path` is: acceptable, or why not.
std::expected<void, FolderError> check(int fd, const std::filesystem::path& path, uid_t owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error(path, errno);
    // Not being a folder is reported as a plain failure, not as unsafe.
    if (!S_ISDIR(st.st_mode)) return std::unexpected(FolderError{false, path.string() + " is not a folder"});
    if (st.st_uid != owner) return unsafe(path, "belongs to user " + std::to_string(st.st_uid));
    // A group- or world-writable folder is refused even when `owner` owns it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return unsafe(path, "can be changed by others than root");
    return {};
}

// Opens `name` in `parent` as a folder, never through a link.
std::expected<OpenFolder, FolderError> open_in(int parent, const char* name,
                                               const std::filesystem::path& path) {
    // With O_DIRECTORY and O_NOFOLLOW, a symbolic link as the last name fails to open; fstatat
    // below then tells a link or a non-folder apart from other errors.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return OpenFolder(fd);
    const int code = errno;
    struct stat st {};
    // If fstatat also fails, for example because the name is missing, the errno from openat is
    // reported.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return unsafe(path, "is a symbolic link");
        if (!S_ISDIR(st.st_mode))
            return std::unexpected(FolderError{false, path.string() + " is not a folder"});
    }
    return system_error(path, code);
}

Result<> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text, so the loop continues from where it stopped.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

// The self-move guard keeps the descriptor from being closed and then kept.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFolder, FolderError> open_owned_folder(const std::filesystem::path& from,
                                                         const std::filesystem::path& folder, uid_t owner) {
    const std::filesystem::path below = folder.lexically_relative(from);
    // For example, from "/" and "/etc/udev/rules.d" give below "etc/udev/rules.d". A relative
    // `from`, a folder like "/etc/../x", an empty result or one starting with ".." is refused.
    // `folder` equal to `from` gives ".", which the loop skips.
    if (!from.is_absolute() || folder.lexically_normal() != folder || below.empty() || *below.begin() == "..")
        return std::unexpected(
            FolderError{false, folder.string() + " is not a plain path below " + from.string()});

    auto current = open_in(AT_FDCWD, from.c_str(), from);
    if (!current) return current;
    if (auto checked = check(current->fd(), from, owner); !checked) return std::unexpected(checked.error());
    std::filesystem::path path = from;
    for (const std::filesystem::path& part : below) {
        if (part == ".") continue;
        path /= part;
        // EEXIST is accepted: a folder that already exists is opened and checked like a new one.
        const bool made = ::mkdirat(current->fd(), part.c_str(), kFolderMode) == 0;
        if (!made && errno != EEXIST) return system_error(path, errno);
        auto next = open_in(current->fd(), part.c_str(), path);
        if (!next) return next;
        // mkdir's mode passes through the umask; the folder's mode is ours to set.
        if (made && ::fchmod(next->fd(), kFolderMode) != 0) return system_error(path, errno);
        if (auto checked = check(next->fd(), path, owner); !checked) return std::unexpected(checked.error());
        // The move assignment closes the parent's descriptor, so at most two are open at once.
        current = std::move(next);
    }
    return current;
}

std::optional<std::string> read_owned_file_in(const OpenFolder& folder, const std::string& name,
                                              uid_t owner) {
    // Non-blocking: a FIFO under that name must not hold the setup up (it is no file, and not read).
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A missing name, a link, or any failed open gives nullopt; an empty regular file gives an
    // empty string.
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A read error discards the partial text rather than returning it.
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

Result<> replace_file_in(const OpenFolder& folder, const std::string& name, std::string_view text,
                         mode_t mode) {
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // Up to 16 names are tried, and only a name clash (EEXIST) leads to another try.
    // O_CREAT|O_EXCL with O_NOFOLLOW always creates a new file and never opens an existing one or
    // a link's target.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[20];
        // The suffix is a dot and 16 hex digits, 18 bytes with the terminator, within the 20
        // reserved. With the leading dot the temporary is hidden, e.g.
        // ".71-x.rules.0a1b2c3d4e5f6071".
        std::snprintf(suffix, sizeof suffix, ".%08x%08x", random(), random());
        temporary = "." + name + suffix;
        fd = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
        if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
    }
    if (fd < 0) return fail(std::string("no temporary file name was free"));

    // open's mode passes through the umask too.
    Result<> written = ::fchmod(fd, mode) == 0 ? write_all(fd, text) : fail(std::strerror(errno));
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    // The first failure is kept; a close error counts only if nothing failed before it.
    if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
    // The rename happens within one folder, so readers see either the old file or the new one,
    // never a partial one.
    if (written && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0)
        written = fail(std::strerror(errno));
    if (!written) {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return written;
    }
    ::fsync(folder.fd());  // the new name itself reaches the disk
    return {};
}

}  // namespace corvane::driver::linux_backend
