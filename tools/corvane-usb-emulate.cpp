// corvane-usb-emulate: runs a program on the real libusb against a simulated calculator.
//
//   corvane-usb-emulate [--calculator JSON|@FILE] [--received=PATH] -- PROGRAM ARGS...
//
// The calculator (the simulated calculator's defaults, or JSON settings as corvane-cli's --simulate
// reads them, "absent" aside) is put on an emulated USB bus; PROGRAM then runs with umockdev's
// preload library, so that whatever it does through libusb reaches the calculator as through a
// cable. Standard input, output and error are PROGRAM's own. The exit status is PROGRAM's (128 + the
// signal if a signal ended it); the emulated bus is gone when this returns. With --received, what the
// calculator holds once PROGRAM has ended is written to PATH (as corvane-cli --received writes it).
//
//   echo '{"id": 1, "cmd": "detect_calculator", "args": {}}' | corvane-usb-emulate -- build/tools/corvane-cli

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulated_calculator.h"
#include "sim/usb_emulation.h"

extern char** environ;

namespace {

constexpr std::string_view kUsage =
    "usage: corvane-usb-emulate [--calculator JSON|@FILE] [--received=PATH] -- PROGRAM ARGS...\n"
    "Runs PROGRAM with a simulated calculator on an emulated USB bus that it reaches through libusb.\n";

constexpr int kUsageError = 2;
constexpr int kCannotRun = 127;

std::atomic<pid_t> child{0};
volatile sig_atomic_t pending_signal = 0;

// A signal meant to stop us stops the program first; we leave when it has gone, and the bus with us.
void pass_on(int signal_number) {
    pending_signal = signal_number;
    const pid_t pid = child.load();
    if (pid > 0) ::kill(pid, signal_number);
}

corvane::Result<corvane::sim::CalculatorConfig> read_config(std::string text) {
    using namespace corvane;
    if (!text.empty() && text.front() == '@') {
        std::ifstream file(text.substr(1));
        if (!file) return fail("cannot read " + text.substr(1));
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return fail("--calculator: not valid JSON");
    return sim::config_from_json(json);
}

// Our environment with LD_PRELOAD starting with the preload the emulated bus needs. UMOCKDEV_DIR,
// set when the bus was made, is already in it.
std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    std::string preload(corvane::sim::umockdev_preload());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        if (variable.starts_with("LD_PRELOAD=")) {
            std::string_view rest = variable.substr(std::strlen("LD_PRELOAD="));
            if (!rest.empty()) preload += " " + std::string(rest);
            continue;
        }
        out.emplace_back(variable);
    }
    out.push_back("LD_PRELOAD=" + preload);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

int run(std::vector<std::string> program, const corvane::sim::CalculatorConfig& config, const std::string& received) {
    auto calculator = std::make_shared<corvane::sim::SimulatedCalculator>(config);
    auto bus = corvane::sim::EmulatedUsbBus::create({calculator});
    if (!bus) {
        std::cerr << "corvane-usb-emulate: " << bus.error() << '\n';
        return 1;
    }

    if (pending_signal != 0) return 128 + pending_signal;
    auto environment = child_environment();
    auto argv = pointers(program);
    auto envp = pointers(environment);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        std::cerr << "corvane-usb-emulate: cannot run " << program.front() << ": " << std::strerror(spawned)
                  << '\n';
        return kCannotRun;
    }
    child = pid;
    if (pending_signal != 0) ::kill(pid, pending_signal);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            std::cerr << "corvane-usb-emulate: waiting for " << program.front() << ": "
                      << std::strerror(errno) << '\n';
            return 1;
        }
    }
    child = 0;
    if (!received.empty()) {
        std::ofstream file(received);
        file << corvane::sim::received_report(*calculator).dump() << '\n';
        if (!file) {
            std::cerr << "corvane-usb-emulate: --received: cannot write " << received << '\n';
            return 1;
        }
    }
    return exit_status_of(wait_status);  // and the bus is taken down on the way out
}

}  // namespace

int main(int argc, char** argv) {
    std::string calculator_json;
    std::string received;
    std::vector<std::string> program;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") {
            program.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--calculator" && i + 1 < argc) {
            calculator_json = argv[++i];
            continue;
        }
        if (arg.starts_with("--received=")) {
            received = arg.substr(std::strlen("--received="));
            continue;
        }
        if (arg.starts_with("--calculator=")) {
            calculator_json = arg.substr(std::strlen("--calculator="));
            continue;
        }
        std::cerr << "corvane-usb-emulate: unexpected argument " << arg << '\n' << kUsage;
        return kUsageError;
    }
    if (program.empty()) {
        std::cerr << "corvane-usb-emulate: no program to run\n" << kUsage;
        return kUsageError;
    }

    corvane::sim::CalculatorConfig config;
    if (!calculator_json.empty()) {
        auto read = read_config(calculator_json);
        if (!read) {
            std::cerr << "corvane-usb-emulate: " << read.error() << '\n';
            return kUsageError;
        }
        config = std::move(*read);
    }

    // The preload library pauses briefly after every ioctl; with the default timer slack each pause
    // lasts far longer than asked. The program inherits the setting.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    struct sigaction action {};
    action.sa_handler = pass_on;
    ::sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal_number, &action, nullptr);

    return run(std::move(program), config, received);
}
