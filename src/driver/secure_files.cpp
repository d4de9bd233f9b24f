/*
 * Filesystem helpers shared by the unprivileged program and its elevated installer copy. They
 * prepare a per-user work directory, write a result file without following links and optionally
 * hand it to the asking user, read the uid that pkexec passes, and read a file back as text.
 * Failures come back through fail with the path and the system's error text.
 */
#include "driver/secure_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::driver {
namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

Result<> prepare_work_directory(const std::filesystem::path& directory) {
    std::error_code ec;
    if (directory.has_parent_path()) {
        // Only the parents go through create_directories; the last level is made with mkdir so it
        // starts at mode 0700, less the umask.
        std::filesystem::create_directories(directory.parent_path(), ec);
        if (ec) return fail(directory.parent_path().string() + ": " + ec.message());
    }
    // EEXIST is accepted here; the lstat checks below decide whether the existing entry is fit to
    // use.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(directory.string() + ": " + system_text(errno));
    struct stat st {};
    // lstat, not stat, so a symbolic link at this name is seen as a link rather than judged by its
    // target.
    if (::lstat(directory.c_str(), &st) != 0) return fail(directory.string() + ": " + system_text(errno));
    if (S_ISLNK(st.st_mode)) return fail(directory.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return fail(directory.string() + " is not a directory");
    // A directory made beforehand by another user is refused, not adopted.
    if (st.st_uid != ::geteuid()) return fail(directory.string() + " belongs to another user");
    // This also covers a umask that narrowed the fresh directory and an older one with wider
    // rights; for example, 0755 is reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)
        return fail(directory.string() + ": " + system_text(errno));
    return {};
}

Result<> write_result_file(const std::filesystem::path& path, const std::string& text,
                           std::optional<unsigned> owner_uid) {
    // No O_TRUNC here: the file is emptied only once it is known to be ours to empty. O_NONBLOCK keeps a
    // planted FIFO from holding the installer at open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path.string() + ": " + system_text(errno));
    // Closes the descriptor on every return below, on success or failure.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(path.string() + ": " + system_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
    // Any link count other than one is refused; with two, the same inode would also be changed
    // under another name.
    if (st.st_nlink != 1) return fail(path.string() + " has more than one name");
    if (::ftruncate(fd, 0) != 0) return fail(path.string() + ": " + system_text(errno));
    // Ownership changes only when a uid was given and differs; the group is left alone, since -1
    // as gid_t means no change.
    if (owner_uid && st.st_uid != *owner_uid && ::fchown(fd, *owner_uid, static_cast<gid_t>(-1)) != 0)
        return fail(path.string() + ": " + system_text(errno));
    const char* data = text.data();
    std::size_t left = text.size();
    // write may take fewer bytes than asked, so the loop advances by n until all of text is out;
    // EINTR and EAGAIN retry the same chunk.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(path.string() + ": " + system_text(errno));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::optional<unsigned> requesting_uid() {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    // strtoul would accept a minus sign and wrap the value, so it is refused; trailing text,
    // overflow and 0xFFFFFFFF (-1 as a 32-bit uid) also give no uid.
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFEul) return std::nullopt;
    return static_cast<unsigned>(value);
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    // A read error sets badbit and yields the empty text, the same as a missing file.
    return in.bad() ? std::string() : out.str();
}

}  // namespace corvane::driver
