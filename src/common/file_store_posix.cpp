#include "common/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string system_text(int code) { return std::system_category().message(code); }

// A temporary file in the target's folder: on the same file system, so that taking the final name is a
// rename, never a copy. Removed unless it was given its name.
class Temporary {
public:
    ~Temporary() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void published() { path_.clear(); }

    // Creates it (mode 0666 less the umask, as any new file of the user's) with `data` in it, flushed.
    Result<> create(const fs::path& folder, std::span<const std::uint8_t> data) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, ".corvane-%08x%08x.part", random(), random());
            fs::path candidate = folder / name;
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return fail(system_text(errno));
            }
            path_ = std::move(candidate);
            return fill(fd, data);
        }
        return fail(std::string("no temporary file name was free"));
    }

private:
    static Result<> fill(int fd, std::span<const std::uint8_t> data) {
        std::size_t written = 0;
        while (written < data.size()) {
            ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int code = errno;
                ::close(fd);
                return fail(system_text(code));
            }
            written += static_cast<std::size_t>(n);
        }
        int code = ::fsync(fd) == 0 ? 0 : errno;
        if (::close(fd) != 0 && code == 0) code = errno;
        if (code != 0) return fail(system_text(code));
        return {};
    }

    fs::path path_;
};

fs::path folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The new name itself reaches the disk, not only the file's contents.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the temporary file `path`'s name unless that name is taken. Not every file system can rename
// without replacing (RENAME_NOREPLACE) or make a second link; the last resort looks before it renames.
Result<bool> publish_without_replacing(const fs::path& temporary, const fs::path& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(system_text(errno));
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return fail(system_text(errno));
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) return false;
    if (errno != ENOENT) return fail(system_text(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(system_text(errno));
    return true;
}

}  // namespace

Result<> write_file_replacing(const fs::path& path, std::span<const std::uint8_t> data) {
    Temporary temporary;
    if (auto created = temporary.create(folder_of(path), data); !created) return created;
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) return fail(system_text(errno));
    temporary.published();
    sync_folder(folder_of(path));
    return {};
}

Result<bool> write_new_file(const fs::path& path, std::span<const std::uint8_t> data) {
    Temporary temporary;
    if (auto created = temporary.create(folder_of(path), data); !created) return std::unexpected(created.error());
    auto published = publish_without_replacing(temporary.path(), path);
    if (!published || !*published) return published;
    temporary.published();
    sync_folder(folder_of(path));
    return true;
}

}  // namespace corvane
