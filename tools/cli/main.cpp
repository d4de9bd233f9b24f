// corvane-cli: the command table without a window, for scripts, tests and debugging a calculator.
//
//   corvane-cli                       the real USB bus (libusb)
//   corvane-cli --simulate            a simulated calculator with default settings
//   corvane-cli --simulate='{"granted_buffer_size": 250, "serial": null}'
//   corvane-cli --simulate=@calculator.json
//   corvane-cli --simulate='{"absent": true}'   an empty bus
//   corvane-cli --ca-file=test-authority.pem   HTTPS clients also trust this authority (for loopback servers)
//   corvane-cli --overlap             start each request as it arrives instead of after the previous answer
//   corvane-cli --simulate --received=PATH   at the end, write what the simulated calculator received
//   corvane-cli --help | --version
//
// Reads one JSON request per line on standard input and writes one JSON line per answer and per event.
// Followed by calculators, info, list, get, send, delete, screenshot or backup, it does that one thing for a person instead
// (user_commands.h), with the same options.

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_state.h"
#include "cli/console.h"
#include "common/file_paths.h"
#include "common/hex.h"
#include "core/backend.h"
#include "cli/headless_runner.h"
#include "cli/user_commands.h"
#include "main/command_table.h"
#include "main/program_options.h"
#include "sim/simulated_calculator.h"
#include "usb/connection.h"
#include "usb/libusb_backend.h"

namespace {

// The options beyond --help and --version, each as its form and its explanation, listed by
// standard_option_text.
constexpr std::array<corvane::OptionHelp, 4> kCliOptions{{
    {"--simulate[=JSON|=@FILE]",
     "a simulated TI-84 Plus CE instead of the USB bus; JSON (or the file FILE) configures it, "
     "'{\"absent\": true}' is an empty bus, '{\"calculators\": [{}, {}, {}]}' three calculators"},
    {"--received=PATH",
     "with --simulate: at the end, write to PATH the variables the simulated calculator holds (as it "
     "stored them) and anything it would not have accepted"},
    {"--ca-file=PATH", "HTTPS clients also trust this certificate authority (PEM), for servers on loopback"},
    {"--overlap", "start each request as it arrives instead of after the previous one has answered"},
}};

// Program name, usage line, description and options; main passes it to standard_option_text and
// its name to unknown_option_text.
const corvane::ProgramHelp kCliHelp{
    "corvane-cli",
    "[OPTION]... [calculators | info | list | get NAME [--type=N] [-o FILE] | send FILE... | delete NAME [--type=N] [--yes] | "
    "screenshot [-o FILE.png] | backup DIR]",
    "Serves Corvane's commands without a window, on the USB bus unless --simulate is given. Reads\n"
    "one JSON request per line on standard input, such as\n"
    "{\"id\": 1, \"cmd\": \"detect_calculator\", \"args\": {}}, and writes one JSON line per answer\n"
    "and per event on standard output.\n"
    "Followed by info, list, get, send, delete, screenshot or backup it does that one thing with the\n"
    "calculator instead: show what it says of itself (OS version, exam mode, battery), list its\n"
    "variables, save one as a file, send files, delete a variable (after asking, unless --yes is\n"
    "given), save its screen as a PNG, or save every variable and application into a folder; it\n"
    "exits with 0 when that worked and 1 when it did not. `calculators` lists every calculator on the\n"
    "bus by its id; --device ID works with that one instead of the first, and --all with every one (send\n"
    "to all at once; list, get, screenshot and backup each in turn, into a folder per calculator).",
    kCliOptions,
};

// The bus that replaces libusb, with shared handles on the calculators put on it, so that main can
// still read what each received once the run is over.
struct Simulated {
    std::unique_ptr<corvane::usb::UsbBackend> bus;
    std::vector<std::shared_ptr<corvane::sim::SimulatedCalculator>> calculators;  // none on an empty bus
};

// Builds the bus from the text after "--simulate=": empty text is an empty object and gives
// default settings, "@FILE" reads the JSON from FILE, and any failure is returned as a message for
// main to print.
corvane::Result<Simulated> simulated_bus(std::string text) {
    using namespace corvane;
    // For "@calculator.json", substr(1) drops the '@', and the file's bytes replace the text
    // before parsing.
    if (!text.empty() && text.front() == '@') {
        std::ifstream file(path_from_utf8(text.substr(1)), std::ios::binary);
        if (!file) return fail("cannot read " + text.substr(1));
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Parsing with exceptions off gives a discarded value on bad JSON instead of throwing; it is
    // checked next.
    Json json = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    if (json.is_discarded()) return fail("--simulate: not valid JSON");
    bool absent = false;
    // "absent" is taken out before configs_from_json sees the object; only a boolean true empties
    // the bus, and any other value, such as 1, is removed and ignored.
    if (json.is_object() && json.contains("absent")) {
        absent = json["absent"].is_boolean() && json["absent"].get<bool>();
        json.erase("absent");
    }
    auto configs = sim::configs_from_json(json);
    if (!configs) return fail(configs.error());
    auto bus = std::make_unique<sim::SimulatedBus>();
    std::vector<std::shared_ptr<sim::SimulatedCalculator>> calculators;
    // On an absent bus the settings are still parsed and checked, but no calculator is made, so
    // --received later writes empty arrays.
    if (!absent) {
        for (auto& config : *configs) {
            calculators.push_back(std::make_shared<sim::SimulatedCalculator>(std::move(config)));
            bus->add(calculators.back());
        }
    }
    return Simulated{std::move(bus), std::move(calculators)};
}

}  // namespace

// Reads the options in order, then either runs one user command or serves JSON lines; exits 2 on a
// bad --simulate or --ca-file and kUsageExitCode on an unknown option.
int main(int argc, char** argv) {
    // Done before any argument is printed or any input read, as console.h requires.
    corvane::cli::prepare_standard_streams();
    const std::vector<std::string> argv_utf8 = corvane::cli::program_arguments(argc, argv);
    // Replaced when --simulate is given; with several --simulate options the last one wins, since
    // each replaces both the bus and its calculators.
    std::unique_ptr<corvane::usb::UsbBackend> usb = std::make_unique<corvane::usb::LibusbBackend>();
    corvane::http::TrustSettings trust;
    auto calls = corvane::cli::HeadlessRunner::Calls::InTurn;
    std::vector<std::shared_ptr<corvane::sim::SimulatedCalculator>> simulated;
    std::string received_path;
    std::vector<std::string> words;  // a form for people and its words
    for (std::size_t i = 1; i < argv_utf8.size(); ++i) {
        std::string arg = argv_utf8[i];
        // --help or --version prints and exits with 0 at once, wherever it stands among the other
        // arguments.
        if (auto text = corvane::standard_option_text(kCliHelp, arg)) {
            std::cout << *text;
            return 0;
        }
        if (arg == "--overlap") {
            calls = corvane::cli::HeadlessRunner::Calls::Overlap;
            continue;
        }
        if (arg == "--simulate" || arg.starts_with("--simulate=")) {
            // substr(11) drops the 11 characters of "--simulate=", so "--simulate=@calc.json"
            // passes "@calc.json".
            auto bus = simulated_bus(arg == "--simulate" ? "" : arg.substr(11));
            if (!bus) {
                std::cerr << "corvane-cli: " << bus.error() << '\n';
                return 2;
            }
            usb = std::move(bus->bus);
            simulated = std::move(bus->calculators);
            continue;
        }
        if (arg.starts_with("--received=")) {
            // "--received=" is also 11 characters long.
            received_path = arg.substr(11);
            continue;
        }
        // The path comes joined ("--ca-file=" is 10 characters) or as the next argument, which ++i
        // consumes so it is not read as an option; a bare --ca-file in last place matches neither
        // form.
        if (arg.starts_with("--ca-file=") || (arg == "--ca-file" && i + 1 < argv_utf8.size())) {
            std::string path = arg == "--ca-file" ? argv_utf8[++i] : arg.substr(10);
            std::ifstream file(corvane::path_from_utf8(path));
            trust.extra_authority_pem.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            // A file that cannot be opened leaves the text empty; text without a certificate's
            // opening marker is refused too.
            if (!file || trust.extra_authority_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
                std::cerr << "corvane-cli: --ca-file: " << path << " is not a readable PEM certificate\n";
                return 2;
            }
            continue;
        }
        // The first word must be a user command; after it, anything not matched above is one of
        // its words, e.g. "get X --type=5" collects all three, while --overlap after it still sets
        // the option.
        if (!words.empty() || corvane::cli::is_user_command(arg)) {
            words.push_back(arg);
            continue;
        }
        std::cerr << corvane::unknown_option_text(kCliHelp.program, arg);
        return corvane::kUsageExitCode;
    }

    // Used by both modes, and only when --received was given; false only when the report could not
    // be written.
    auto write_received = [&]() -> bool {
        if (received_path.empty()) return true;
        std::ofstream file(corvane::path_from_utf8(received_path), std::ios::binary);
        // One calculator's report as it is; several as {"calculators": [{"device", ...its report}]}.
        corvane::Json report{{"variables", corvane::Json::array()}, {"violations", corvane::Json::array()}};
        // With no simulated calculator, whether the bus is empty or --simulate was never given,
        // the report keeps its two empty arrays.
        if (simulated.size() == 1) report = corvane::sim::received_report(*simulated.front());
        if (simulated.size() > 1) {
            report = corvane::Json{{"calculators", corvane::Json::array()}};
            for (const auto& calculator : simulated) {
                // Each entry starts with the calculator's device id, and update then adds that
                // calculator's report fields.
                corvane::Json one{{"device", corvane::usb::device_id(*calculator)}};
                one.update(corvane::sim::received_report(*calculator));
                report["calculators"].push_back(std::move(one));
            }
        }
        file << report.dump() << '\n';
        if (!file) std::cerr << "corvane-cli: --received: cannot write " << received_path << '\n';
        return static_cast<bool>(file);
    };
    if (!words.empty()) {
        const int status = corvane::cli::run_user_command(
            words, *usb,
            {std::cout, std::cerr, std::cin, corvane::cli::output_is_terminal(), corvane::cli::input_is_terminal()});
        // A failed --received write turns even a successful command's status into 1.
        return write_received() ? status : 1;
    }

    // The command table borrows the bus and this state; trust is moved into it and not used
    // afterwards.
    corvane::auth::AuthState auth;  // created empty, like the window's
    const corvane::CommandTable table = corvane::build_command_table({*usb, auth, std::move(trust)});
    corvane::Backend backend(table);
    corvane::cli::HeadlessRunner runner(backend, std::cout, calls);
    const bool read = runner.serve(0);  // standard input
    // With --overlap, requests may still be running when input ends; waiting here lets
    // write_received see the calculators only after every answer, since the runner's own
    // destructor waits too late.
    runner.wait_idle();
    // A failed report is checked first, so a read failure in the same run exits 1 without its own
    // message.
    if (!write_received()) return 1;
    if (!read) {
        std::cerr << "corvane-cli: reading the requests failed\n";
        return 1;
    }
    return 0;
}
