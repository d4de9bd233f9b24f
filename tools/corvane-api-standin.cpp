// corvane-api-standin: our API server and the authentication instance's key set, stood in for on
// loopback (tests/support/api_standin.h), for trying the program against apps of one's own.
//
//   corvane-api-standin --apps DIR [--ca-out FILE] [--empty-files-list] [--fault APPID=KIND[:ARG]]...
//
// --apps DIR          each subfolder DIR/<appId>/ is an app; its regular files are its files, installed in
//                     the order of an optional order.txt (one file name per line), else sorted by name; a
//                     file's program name is its name without the extension.
// --ca-out FILE       where to write the certificate authority (PEM) to trust; without it, a temporary
//                     file that is removed when the stand-in stops.
// --empty-files-list  a one-file app answers with "files": [] instead of leaving "files" out.
// --fault APPID=KIND[:ARG]
//                     make the download of APPID go wrong (APPID ends at the first '='); repeatable, the
//                     last one for an app wins. KIND[:ARG] is one of
//                       status:CODE[:BODY]      answer CODE with BODY (JSON if it parses, else text/plain)
//                       truncated               the valid answer cut off in the middle
//                       malformed               the valid answer with a comma before its last '}'
//                       trailing-garbage        the valid answer followed by "\ngarbage"
//                       wrong-digest[:K]        file K's "sha256" is the digest of other bytes
//                       uppercase-digest[:K]    file K's "sha256" in upper-case hex
//                       base64-line-break[:K]   file K's "data" with a line break in its middle
//                       base64-unpadded[:K]     file K's "data" without its '=' padding
//                       missing-program-name    no top-level "program_name"
//                       wrong-type:MEMBER[@K]   file K's MEMBER (data, sha256, program_name), or "files",
//                                               is the number 42
//                       slow[:PAUSE_MS[@BYTES]] the valid answer BYTES (64) at a time, PAUSE_MS (200) apart
//                     K counts from 0 (the default); a fault on file 0 shows in the top-level members too.
//
// The stand-in prints one JSON line on standard output:
//   {"base_url": "https://127.0.0.1:PORT/api/v1", "publishable_key": "pk_test_...",
//    "ca_file": "...", "token": "<a session token for user_standin, valid for an hour>"}
// and serves until its standard input reaches end of file, or SIGINT or SIGTERM. For example, in bash:
//
//   coproc STANDIN { build/tools/corvane-api-standin --apps my-apps; }
//   read -r line <&"${STANDIN[0]}"
//   url=$(jq -r .base_url <<<"$line"); key=$(jq -r .publishable_key <<<"$line")
//   ca=$(jq -r .ca_file <<<"$line")
//   CORVANE_API_URL=$url CLERK_PUBLISHABLE_KEY=$key build/tools/corvane-cli --simulate --ca-file="$ca"
//   # then {"id":1,"cmd":"login","args":{"token":"<token>"}} and transfer_app
//   exec {STANDIN[1]}>&-   # end of input: the stand-in stops

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/api_standin.h"

namespace {

constexpr std::string_view kUsage =
    "usage: corvane-api-standin --apps DIR [--ca-out FILE] [--empty-files-list] [--fault APPID=KIND[:ARG]]...\n"
    "  KIND[:ARG]: status:CODE[:BODY] | truncated | malformed | trailing-garbage | missing-program-name |\n"
    "              wrong-digest[:K] | uppercase-digest[:K] | base64-line-break[:K] | base64-unpadded[:K] |\n"
    "              wrong-type:MEMBER[@K] | slow[:PAUSE_MS[@BYTES]]   (K: file index from 0)\n"
    "Prints {\"base_url\", \"publishable_key\", \"ca_file\", \"token\"} as one JSON line, then serves until\n"
    "standard input ends or SIGINT/SIGTERM.\n";

struct Options {
    std::filesystem::path apps;
    std::optional<std::filesystem::path> ca_out;
    bool empty_files_list = false;
    std::vector<std::pair<std::string, corvane::testing::Fault>> faults;
};

int usage_error(const std::string& message) {
    std::cerr << "corvane-api-standin: " << message << "\n" << kUsage;
    return 2;
}

// Fills `options`, or returns the exit status to end with.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
    bool have_apps = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        std::optional<std::string> inline_value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inline_value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (arg == "--empty-files-list" && !inline_value) {
            options.empty_files_list = true;
        } else if (arg == "--apps" || arg == "--ca-out" || arg == "--fault") {
            const auto v = value();
            if (!v) return usage_error(std::string(arg) + " needs a value");
            if (arg == "--apps") {
                options.apps = *v;
                have_apps = true;
            } else if (arg == "--ca-out") {
                options.ca_out = *v;
            } else {
                const auto eq = v->find('=');
                if (eq == std::string::npos || eq == 0) return usage_error("--fault takes APPID=KIND[:ARG], not \"" + *v + "\"");
                auto fault = corvane::testing::Fault::parse(std::string_view(*v).substr(eq + 1));
                if (!fault) return usage_error(fault.error());
                options.faults.emplace_back(v->substr(0, eq), std::move(*fault));
            }
        } else {
            return usage_error("unknown argument \"" + std::string(argv[i]) + "\"");
        }
    }
    if (!have_apps) return usage_error("--apps DIR is required");
    return std::nullopt;
}

// Waits for end of file on standard input, or SIGINT or SIGTERM (blocked in every thread).
void serve_until_told(int signal_fd) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (poll(fds, 2, -1) < 0) continue;  // EINTR
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto status = parse_arguments(argc, argv, options)) return *status;

    // Before any thread starts, so that the server's threads inherit the mask and the signals come to
    // the signal descriptor only.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("corvane-api-standin: signalfd");
        return 1;
    }

    std::optional<corvane::testing::ApiStandIn> standin;
    try {
        standin.emplace();
        const auto apps = standin->load_apps(options.apps);
        if (apps.empty()) std::cerr << "corvane-api-standin: warning: no apps in " << options.apps << "\n";
    } catch (const std::exception& error) {
        std::cerr << "corvane-api-standin: " << error.what() << "\n";
        return 1;
    }
    if (options.empty_files_list) standin->set_one_file_shape(corvane::testing::ApiStandIn::OneFileShape::files_empty);
    for (auto& [app_id, fault] : options.faults) standin->set_fault(app_id, std::move(fault));

    std::filesystem::path ca_file;
    bool remove_ca_file = false;
    if (options.ca_out) {
        ca_file = *options.ca_out;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-api-standin-XXXXXX.pem";
        const int fd = mkstemps(name.data(), 4);
        if (fd < 0) {
            std::perror("corvane-api-standin: temporary authority file");
            return 1;
        }
        close(fd);
        ca_file = name;
        remove_ca_file = true;
    }
    {
        std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
        out << standin->ca_pem();
        if (!out.flush()) {
            std::cerr << "corvane-api-standin: cannot write " << ca_file << "\n";
            return 1;
        }
    }

    const corvane::Json ready{{"base_url", standin->base_url()},
                              {"publishable_key", standin->publishable_key()},
                              {"ca_file", std::filesystem::absolute(ca_file).string()},
                              {"token", standin->mint_token("user_standin", std::chrono::hours(1))}};
    std::cout << ready.dump() << std::endl;

    serve_until_told(signal_fd);
    standin.reset();
    if (remove_ca_file) std::filesystem::remove(ca_file);
    close(signal_fd);
    return 0;
}
