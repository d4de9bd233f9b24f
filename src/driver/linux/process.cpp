/*
 * Runs an external program directly, without a shell, and collects its standard output and
 * standard error, and finds the first executable among candidate paths. run_program makes two
 * close-on-exec pipes and starts the child with standard input from /dev/null and the pipes' write
 * ends on descriptors 1 and 2. drain then reads both read ends until end of file, and keep caps
 * each string at kProgramOutputLimit. The child is waited for only after draining, so it is never
 * stuck on a full pipe while the parent waits for its exit.
 */
#include "driver/linux/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

extern char** environ;

namespace corvane::driver::linux_backend {
namespace {

void keep(std::string& into, const char* data, std::size_t size) {
    // Bytes still free under the limit. For example, output at 4000 bytes and a 1024-byte chunk
    // give room 96, so 96 bytes are appended; at 4096 the room is 0 and the chunk is dropped.
    const std::size_t room = into.size() < kProgramOutputLimit ? kProgramOutputLimit - into.size() : 0;
    into.append(data, std::min(room, size));
}

// Reads both pipes until the program has closed them (what passes the limits is read and dropped, so
// that a talkative program never blocks on a full pipe).
void drain(int out_fd, int err_fd, ProgramRun& run) {
    // Index 0 is standard output and index 1 standard error; `into` uses the same order.
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> into{&run.output, &run.error_output};
    int open = 2;
    char chunk[1024];
    while (open > 0) {
        // A timeout of -1 waits without limit. On a poll error other than EINTR, what was read so
        // far stays in `run`, and the caller still closes the descriptors.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero means end of file, when every writer has closed. A read error also ends that
            // stream.
            if (n <= 0) {
                fds[i].fd = -1;  // poll ignores it from now on
                --open;
                continue;
            }
            keep(*into[i], chunk, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

std::expected<ProgramRun, int> run_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of the spawned program, except for the copies dup2 places on
    // 1 and 2, because dup2 does not carry the flag over.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // errno is saved first because the close calls may overwrite it.
        const int error = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, so rc is what gets reported.
    int rc = ::posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then closes its own write ends. Otherwise drain would never see end of file,
    // since a writer would still be open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(rc);
    }

    ProgramRun run;
    drain(out_pipe[0], err_pipe[0], run);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return run;  // the exit code cannot be read: -1
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

// Candidates are tried in order; an empty list gives nullopt. access() checks against the real
// user ID.
std::optional<std::filesystem::path> find_program(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

}  // namespace corvane::driver::linux_backend
