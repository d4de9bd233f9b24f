/*
 * Runs the command-line forms that work with calculators on a USB bus: listing them, reading their
 * details and contents, and getting, sending, deleting, screenshotting and backing up variables.
 * run_user_command checks the form word against kForms and parses the rest into a Words record. It
 * rejects options the form does not take, then dispatches through a lambda given a Target that
 * names the device and the folder for files. With --all, every form but send runs once per
 * calculator through for_each_calculator, while send drives all calculators at once itself. Text
 * from a calculator is escaped with shown or shown_path before printing. Exit status is 0 on
 * success, 1 when the work fails and 2 for a usage error.
 */
#include "cli/user_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/file_names.h"
#include "common/file_paths.h"
#include "common/file_store.h"
#include "common/result.h"
#include "common/utf8.h"
#include "core/events.h"
#include "usb/calculator_contents.h"
#include "usb/calculator_info.h"
#include "usb/connection.h"
#include "usb/file_transfer.h"
#include "usb/link_session.h"
#include "usb/variable_name.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using usb::CalculatorConnection;

// The forms is_user_command accepts; the run lambda in run_user_command sends any form it does not
// name to backup, so this table and that lambda must change together.
constexpr std::string_view kForms[] = {"calculators", "info", "list", "get", "send", "delete", "screenshot", "backup"};
// Printed after each usage error, with exit status 2.
constexpr std::string_view kUsage =
    "usage: corvane-cli [--simulate[=JSON|=@FILE]] calculators\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] info [--device ID]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] list [--device ID | --all]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] get NAME [--type=N] [-o FILE] [--device ID | --all]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] send FILE... [--device ID | --all]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] delete NAME [--type=N] [--yes] [--device ID]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] screenshot [-o FILE.png] [--device ID | --all]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] backup DIR [--device ID | --all]\n";

// Text that may hold what a calculator said (its names, sentences built around them), made safe to print.
std::string shown(std::string_view text) { return escaped_for_terminal(text); }

// A path as the terminal may show it: each of its parts escaped as any text, the system's own separator
// kept as it is (Windows' backslash would otherwise show doubled, as an escaped one).
std::string shown_path(const fs::path& path) {
    // The path's text is split at this separator, each piece escaped and the separator put back;
    // on POSIX "out/L1.8xv" becomes shown("out") + '/' + shown("L1.8xv"), and a leading separator
    // gives an empty first piece.
    constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
    const std::string text = utf8_of(path);
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(kSeparator, start);
        // When no separator is left, npos as the length makes substr take the rest of the text,
        // which is the last piece.
        out += shown(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        out += kSeparator;
        start = end + 1;
    }
}

// Shows "transfer-progress" as one bar redrawn in place on a terminal, or as a line per step otherwise.
class ProgressPrinter final : public EventSink {
public:
    ProgressPrinter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    // Ending the line here means an early return from a form still leaves the cursor below a drawn
    // bar.
    ~ProgressPrinter() override { finish(); }

    // The event name is ignored; missing payload fields fall back to an empty stage, zero progress
    // and an empty message, and any exception is swallowed because the override is noexcept.
    void emit(std::string_view, const Json& payload) noexcept override {
        try {
            const std::string stage = payload.value("stage", "");
            const double progress = payload.value("progress", 0.0);
            const std::string message = shown(payload.value("message", ""));
            if (terminal_) {
                constexpr int kWidth = 30;
                // Progress is scaled to 30 cells and rounded; 0.5 gives 15.5, truncated to 15. The
                // clamp keeps a value outside 0 to 1 from making a negative or oversized fill.
                const int filled = std::clamp(static_cast<int>(progress * kWidth + 0.5), 0, kWidth);
                // The carriage return redraws over the previous bar, and the trailing
                // erase-to-end-of-line removes what is left of a longer earlier message.
                out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                     << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << std::setw(3)
                     << static_cast<int>(progress * 100 + 0.5) << "% " << message << "\x1b[K" << std::flush;
                // Recorded so finish only ends a line when a bar is actually on it.
                drawn_ = true;
            } else {
                // A line per step: when the stage changes or the message speaks of another file.
                const std::string subject = message.substr(0, message.find(" ("));
                if (stage != last_stage_ || subject != last_subject_) out_ << stage << ": " << message << '\n';
                last_subject_ = subject;
            }
            // Kept in both modes, though only the line-per-step mode reads it.
            last_stage_ = stage;
        } catch (...) {
        }
    }
    // Ends the bar's line.
    void finish() {
        if (drawn_) out_ << '\n';
        drawn_ = false;
    }

private:
    std::ostream& out_;
    bool terminal_;
    bool drawn_ = false;
    std::string last_stage_;
    std::string last_subject_;
};

// Reads the whole file as bytes. It fails only when the file cannot be opened; an empty file gives
// an empty vector.
Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("Cannot read " + utf8_of(path));
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes;
}

// A file the user named (-o) may replace what is there; a name we chose never does, it is numbered
// instead ("screenshot (2).png"). Either way the file is written whole through a temporary file and
// never through a link. The path written.
Result<fs::path> save(const std::optional<std::string>& named, const fs::path& folder, std::string_view default_name,
                      std::span<const std::uint8_t> bytes) {
    // A name given with -o is used as given, with no folder prefix.
    if (named) {
        const fs::path path = path_from_utf8(*named);
        if (auto written = write_file_replacing(path, bytes); !written)
            return fail("Cannot write " + utf8_of(path) + ": " + written.error());
        return path;
    }
    // An empty folder means the working directory, so nothing is created; create_directories
    // reports no error for a folder that already exists.
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return fail("Cannot make the folder " + utf8_of(folder) + ": " + error.message());
    }
    // The failure names default_name because the numbered name chosen is not known when writing
    // fails.
    auto written = write_into_folder(folder, default_name, bytes);
    if (!written) return fail("Cannot write " + std::string(default_name) + ": " + written.error());
    return std::move(*written);
}

// The words after the form: its positional words, and the value of -o / --type / --yes when given.
struct Words {
    std::vector<std::string> positional;
    std::optional<std::string> output;
    std::optional<int> type;
    bool yes = false;
    std::optional<std::string> device;  // --device ID
    bool all = false;                   // --all
    // Empty when the words were read without trouble; a later problem replaces an earlier one.
    std::string problem;
};

// The calculator a form works with, and the folder for the files it names itself ("" is here): with --all
// each calculator in turn, its files in a folder named by its identity.
struct Target {
    std::optional<std::string> device;
    fs::path folder;
};

// Walks the words once, left to right. -o and --device take the following word as their value and
// skip it; each form then checks which fields it accepts.
Words read_words(std::span<const std::string> words) {
    Words w;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-o" || word == "--output") {
            // A -o with nothing after it sets a problem and leaves output unset.
            if (i + 1 == words.size()) w.problem = word + " needs a file name";
            else w.output = words[++i];
        } else if (word.starts_with("--output=")) {
            // 9 is the length of "--output="; "--device=" below has the same length.
            w.output = word.substr(9);
        } else if (word.starts_with("--type=")) {
            try {
                std::size_t used = 0;
                // Base 0 lets stoi read decimal, hex with 0x and octal with a leading 0.
                // "--type=0x15" gives 21 with used 4, which equals the 4 characters after
                // "--type=".
                const int type = std::stoi(word.substr(7), &used, 0);
                // Trailing characters ("12abc" uses 2 of 5) or a value outside a byte are thrown
                // so the one catch below reports every bad --type the same way.
                if (used != word.size() - 7 || type < 0 || type > 255) throw std::out_of_range("type");
                w.type = type;
            } catch (const std::exception&) {
                w.problem = "--type takes a variable type from 0 to 255 (0x15 for an AppVar)";
            }
        } else if (word == "--yes" || word == "-y") {
            w.yes = true;
        } else if (word == "--device") {
            if (i + 1 == words.size()) w.problem = "--device needs a calculator's id (corvane-cli calculators lists them)";
            else w.device = words[++i];
        } else if (word.starts_with("--device=")) {
            w.device = word.substr(9);
        } else if (word == "--all") {
            w.all = true;
        } else if (word.starts_with("-") && word != "-") {
            w.problem = "unknown option " + word;
        } else {
            w.positional.push_back(word);
        }
    }
    // Set only when no other problem was found, so an earlier parse problem is the one reported.
    if (w.device && w.all && w.problem.empty()) w.problem = "--device and --all cannot be given together";
    return w;
}

std::string where(bool archived) { return archived ? "Archive" : "RAM"; }

// How many characters a terminal shows for valid UTF-8 `text` (names such as L₁ take more bytes).
std::size_t shown_width(std::string_view text) {
    std::size_t width = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per code
    // point; "L₁" is 1 + 3 bytes and counts as 2.
    for (unsigned char c : text) width += (c & 0xC0) != 0x80;
    return width;
}

// Reads the listing in one connection and prints a column table with a totals line; returns 1 when
// the calculator cannot be reached or read.
int list(usb::UsbBackend& bus, Console& io, const Target& target) {
    auto contents = usb::with_connection(bus, target.device, [](CalculatorConnection& c) { return usb::read_contents(c); });
    if (!contents) {
        io.err << shown(contents.error()) << '\n';
        return 1;
    }
    io.out << std::left << std::setw(10) << "NAME" << std::setw(20) << "TYPE" << std::right << std::setw(8) << "SIZE"
           << "  WHERE\n";
    for (const usb::ListedVariable& v : contents->variables) {
        const std::string name = shown(std::string(v.name.begin(), v.name.end()));
        const std::size_t width = shown_width(name);
        // setw counts bytes, so the name column is padded by hand from its shown width: "L₁" at
        // width 2 gets 8 spaces, and a name of 10 or more gets a single space.
        io.out << name << std::string(width < 10 ? 10 - width : 1, ' ') << std::left << std::setw(20)
               << usb::type_name(v.type) << std::right << std::setw(8) << v.size << "  " << where(v.archived) << '\n';
    }
    io.out << contents->variables.size() << " variables; free: " << contents->free_ram << " bytes of RAM, "
           << contents->free_archive << " bytes of archive\n";
    return 0;
}

int info(usb::UsbBackend& bus, Console& io, const Target& target) {
    // When the details carry no calculator id, a separate id request on the same connection fills
    // it in; if that request fails the id stays empty and prints as unknown.
    auto details = usb::with_connection(bus, target.device, [](CalculatorConnection& c) -> Result<usb::CalculatorDetails> {
        auto d = usb::read_details(c);
        if (d && !d->calculator_id) {
            if (auto id = usb::read_calculator_id(c)) d->calculator_id = *id;
        }
        return d;
    });
    if (!details) {
        io.err << shown(details.error()) << '\n';
        return 1;
    }
    const usb::CalculatorDetails& d = *details;
    // Labels are padded with their colon to 15 characters, and any missing value prints as
    // "unknown".
    auto line = [&](std::string_view label, const std::optional<std::string>& value) {
        io.out << std::left << std::setw(15) << std::string(label) + ":" << shown(value.value_or("unknown")) << '\n';
    };
    auto bytes = [](std::optional<std::uint32_t> n) {
        return n ? std::optional<std::string>(std::to_string(*n) + " bytes") : std::nullopt;
    };
    auto flag = [](std::optional<bool> b, const char* yes, const char* no) {
        return b ? std::optional<std::string>(*b ? yes : no) : std::nullopt;
    };
    line("Product", d.product_name);
    line("Calculator id", d.calculator_id);
    line("OS version", d.os_version);
    line("Boot version", d.boot_version);
    line("Hardware", d.hardware_version ? std::optional<std::string>(std::to_string(*d.hardware_version)) : std::nullopt);
    line("Free RAM", bytes(d.free_ram));
    line("Free archive", bytes(d.free_archive));
    line("Battery", flag(d.battery_ok, "good", "replace the batteries soon"));
    line("Exam mode", flag(d.exam_mode, "on: apps and programs cannot run until it is turned off", "off"));
    line("Python", flag(d.python, "yes", "no"));
    return 0;
}

// The one listed variable that `wanted` names (as the calculator's text, or as `list` prints it), of the
// given type when there are several.
Result<usb::ListedVariable> find_variable(CalculatorConnection& c, const std::string& wanted, std::optional<int> type) {
    // Each call reads the full listing from the calculator.
    auto contents = usb::read_contents(c);
    if (!contents) return std::unexpected(contents.error());
    std::vector<const usb::ListedVariable*> matches;
    for (const auto& v : contents->variables) {
        const std::string raw(v.name.begin(), v.name.end());
        // A name matches either in its readable form or exactly as list prints it, so a name
        // copied from list's output is found.
        const bool named = usb::readable_name(v.name) == wanted || shown(raw) == wanted;
        // Without --type every matching name counts, whatever its type.
        if (named && (!type || v.type == *type)) matches.push_back(&v);
    }
    if (matches.empty()) return fail("No variable named " + wanted + " is on the calculator.");
    // An ambiguous name is an error listing each candidate's type number and name, so the user can
    // repeat the command with --type.
    if (matches.size() > 1) {
        std::string types;
        for (const auto* m : matches)
            types += (types.empty() ? "" : ", ") + std::to_string(m->type) + " (" + usb::type_name(m->type) + ")";
        return fail("Several variables are named " + wanted + "; choose one with --type: " + types + ".");
    }
    return *matches.front();
}

int get(usb::UsbBackend& bus, const Words& w, Console& io, const Target& target) {
    // Exactly one variable name; -o and --type are allowed, and --yes is refused.
    if (w.positional.size() != 1 || w.yes) {
        io.err << "corvane-cli get: name one variable\n" << kUsage;
        return 2;
    }
    const std::string& wanted = w.positional.front();
    ProgressPrinter progress(io.out, io.out_is_terminal);
    // Finding and receiving share one connection, so the variable is looked up and read without
    // reopening.
    auto file = usb::with_connection(bus, target.device, [&](CalculatorConnection& c) -> Result<usb::CalculatorFile> {
        auto variable = find_variable(c, wanted, w.type);
        if (!variable) return std::unexpected(variable.error());
        return usb::receive_file(c, variable->name, variable->type, &progress);
    });
    // Ends the bar's line before the result or error is printed under it.
    progress.finish();
    // The file name comes from the received file and the folder from the target; under --all each
    // calculator's files go to its own folder.
    auto saved = file ? save(w.output, target.folder, file->file_name, file->bytes)
                      : Result<fs::path>(std::unexpected(file.error()));
    if (!saved) {
        io.err << shown(saved.error()) << '\n';
        return 1;
    }
    io.out << "Saved " << shown(wanted) << " to " << shown_path(*saved) << '\n';
    return 0;
}

// Several calculators' progress at once: on a terminal one line per calculator, redrawn in place; otherwise
// a line per step, each led by the calculator's id. Events come from every calculator's own thread.
class ClassProgress final : public EventSink {
public:
    // lines_ and stages_ are indexed in parallel with devices_, one slot per calculator.
    ClassProgress(std::ostream& out, bool terminal, std::vector<std::string> devices)
        : out_(out), terminal_(terminal), devices_(std::move(devices)), lines_(devices_.size()), stages_(devices_.size()) {
        if (terminal_) {
            // A placeholder line per calculator, so the first redraw can move up exactly that many
            // lines.
            for (const std::string& device : devices_) out_ << device << ": waiting\n";
            out_ << std::flush;
        }
    }
    void emit(std::string_view, const Json& payload) noexcept override {
        try {
            const std::string device = payload.value("device", "");
            const auto at = std::find(devices_.begin(), devices_.end(), device);
            // Events whose device is missing or not in the list are dropped.
            if (at == devices_.end()) return;
            const auto i = static_cast<std::size_t>(at - devices_.begin());
            const std::string stage = payload.value("stage", "");
            const int percent = static_cast<int>(payload.value("progress", 0.0) * 100 + 0.5);
            const std::string message = shown(payload.value("message", ""));
            // Taken before touching the per-device slots or the stream, since emit is called from
            // each calculator's thread.
            std::lock_guard lock(mutex_);
            if (!terminal_) {
                // Non-terminal output prints only when a calculator's stage changes, not on every
                // progress step.
                if (stage != stages_[i]) out_ << '[' << device << "] " << stage << ": " << message << '\n' << std::flush;
                stages_[i] = stage;
                return;
            }
            lines_[i] = device + ": " + std::to_string(percent) + "% " + message;
            // With 3 calculators this moves up 3 lines. Each rewritten line ends in a newline, so
            // the cursor finishes below the block again.
            out_ << "\x1b[" << devices_.size() << 'A';  // up to the first calculator's line
            for (const std::string& line : lines_) out_ << '\r' << line << "\x1b[K\n";
            out_ << std::flush;
        } catch (...) {
        }
    }

private:
    std::ostream& out_;
    bool terminal_;
    std::vector<std::string> devices_;
    std::vector<std::string> lines_;
    std::vector<std::string> stages_;
    std::mutex mutex_;
};

int send(usb::UsbBackend& bus, const Words& w, Console& io, const Target& target) {
    // At least one file; -o, --type and --yes are refused.
    if (w.positional.empty() || w.output || w.type || w.yes) {
        io.err << "corvane-cli send: name the files to send\n" << kUsage;
        return 2;
    }
    std::vector<usb::FileToSend> files;
    // Every file is read before any calculator is contacted, so one unreadable file stops the
    // command with status 1 and nothing is sent.
    for (const std::string& path : w.positional) {
        auto bytes = read_file(path_from_utf8(path));
        if (!bytes) {
            io.err << shown(bytes.error()) << '\n';
            return 1;
        }
        // Only the last path component is passed on as the file's name.
        files.push_back({utf8_of(path_from_utf8(path).filename()), std::move(*bytes)});
    }
    const std::size_t count = files.size();
    const std::string what = std::to_string(count) + (count == 1 ? " file" : " files");
    // The same timing, a 1500 ms duration and a sleep that blocks the calling thread, is handed to
    // both the single and the all-calculators send.
    const usb::RetryTiming timing{std::chrono::milliseconds(1500), [](std::chrono::milliseconds d) {
                                      std::this_thread::sleep_for(d);
                                  }};
    // send handles --all here, not through for_each_calculator; run_user_command skips that path
    // for send.
    if (w.all) {
        // Every calculator at once, each with its own retry, progress and result.
        auto devices = usb::resolve_devices(bus, usb::DeviceSelection{true, {}});
        if (!devices) {
            io.err << shown(devices.error()) << '\n';
            return 1;
        }
        ClassProgress progress(io.out, io.out_is_terminal, *devices);
        // The map owns one DeviceEvents per calculator, each passing events on to the shared
        // progress display; it must outlive send_files_to_each, which looks each up with at.
        std::map<std::string, std::unique_ptr<DeviceEvents>> tagged;
        for (const std::string& device : *devices) tagged[device] = std::make_unique<DeviceEvents>(progress, device);
        const auto outcomes = usb::send_files_to_each(
            bus, *devices, files, [&](const std::string& device) -> EventSink* { return tagged.at(device).get(); },
            timing, {0.0, 1.0});
        std::size_t sent = 0;
        // Each calculator's failure is reported with its device id; success is only counted.
        for (const usb::DeviceOutcome& o : outcomes) {
            if (o.outcome) ++sent;
            else io.err << o.device << ": " << shown(o.outcome.error()) << '\n';
        }
        io.out << "Sent " << what << " to " << sent << " of " << outcomes.size()
               << (outcomes.size() == 1 ? " calculator\n" : " calculators\n");
        // Status 1 if any calculator failed, even when others succeeded.
        return sent == outcomes.size() ? 0 : 1;
    }
    ProgressPrinter progress(io.out, io.out_is_terminal);
    // Without --all the target's device, possibly none, is passed to send_files.
    auto sent = usb::send_files(bus, std::nullopt, files, &progress, timing, {0.0, 1.0}, target.device);
    progress.finish();
    if (!sent) {
        io.err << shown(sent.error()) << '\n';
        return 1;
    }
    io.out << "Sent " << what << '\n';
    return 0;
}

// Every calculator on the bus: its id, its identity, whether it opens.
int calculators(usb::UsbBackend& bus, Console& io) {
    // Lists every calculator found and opens each one to read its id.
    auto found = usb::find_calculators(bus);
    if (!found) {
        io.err << shown(found.error()) << '\n';
        return 1;
    }
    io.out << std::left << std::setw(12) << "DEVICE" << std::setw(14) << "CALCULATOR ID" << "STATE\n";
    for (const auto& calculator : *found) {
        auto connection = usb::open_connection(*calculator);
        std::string id = "-";
        std::string state = "ready";
        // A calculator that cannot be opened shows the error as its state; one that opens but
        // gives no id shows "-".
        if (!connection) state = connection.error();
        else if (auto identity = usb::read_calculator_id(*connection)) id = *identity;
        // These columns are padded with setw, so multibyte text in them counts by bytes.
        io.out << std::left << std::setw(12) << shown(usb::device_id(*calculator)) << std::setw(14) << shown(id)
               << shown(state) << '\n';
    }
    // Status is 0 whenever the bus could be searched, however many calculators failed to open.
    io.out << found->size() << (found->size() == 1 ? " calculator\n" : " calculators\n");
    return 0;
}

// Runs `form` for each calculator on the bus in turn, each under a heading, its files (when the form
// names them itself) in a folder named by its identity; the worst exit status of them all.
int for_each_calculator(usb::UsbBackend& bus, Console& io, const std::function<int(const Target&)>& form) {
    auto found = usb::find_calculators(bus);
    if (!found) {
        io.err << shown(found.error()) << '\n';
        return 1;
    }
    // An empty bus is an error here, unlike for the calculators form.
    if (found->empty()) {
        io.err << usb::kCalculatorNotFound << '\n';
        return 1;
    }
    int status = 0;
    for (const auto& calculator : *found) {
        const std::string device = usb::device_id(*calculator);
        std::string identity = device;
        // The connection exists only inside this if, so it is gone before form makes its own.
        // Without an id, the device id names the heading and the folder.
        if (auto connection = usb::open_connection(*calculator))
            if (auto id = usb::read_calculator_id(*connection)) identity = *id;
        io.out << "== " << shown(device) << " (" << shown(identity) << ")\n";
        // The folder is the identity made into a file name, relative to wherever the form puts
        // files. max keeps the worst status, so a 2 outranks a 1 and a 0.
        status = std::max(status, form(Target{device, path_from_utf8(safe_file_name(identity))}));
    }
    return status;
}

// Asks on the terminal whether to go on; only "y" or "yes" (any case) is a yes.
bool confirmed(Console& io, const std::string& question) {
    io.out << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input or a read error counts as a no.
    if (!std::getline(io.in, answer)) return false;
    if (answer.ends_with('\r')) answer.pop_back();  // a Windows console's line end
    // Lowercased byte by byte, so "YES" and "Y" are accepted.
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

int remove(usb::UsbBackend& bus, const Words& w, Console& io, const Target& target) {
    // One name; --type and --yes are allowed, and -o is refused.
    if (w.positional.size() != 1 || w.output) {
        io.err << "corvane-cli delete: name one variable\n" << kUsage;
        return 2;
    }
    // Without --yes a question must be asked, which needs a terminal on standard input.
    if (!w.yes && !io.in_is_terminal) {
        io.err << "corvane-cli delete: standard input is not a terminal to ask on; add --yes to delete without a "
                  "question\n";
        return 2;
    }
    const std::string& wanted = w.positional.front();
    // The calculator is not held open while the person thinks it over.
    auto variable =
        usb::with_connection(bus, target.device, [&](CalculatorConnection& c) { return find_variable(c, wanted, w.type); });
    if (!variable) {
        io.err << shown(variable.error()) << '\n';
        return 1;
    }
    const std::string described = shown(wanted) + " (" + usb::type_name(variable->type) + ", " +
                                  std::to_string(variable->size) + " bytes, " + where(variable->archived) + ")";
    // Declining gives status 1, not 0, since nothing was done.
    if (!w.yes && !confirmed(io, "Delete " + described + " from the calculator?")) {
        io.out << "Nothing was deleted.\n";
        return 1;
    }
    // A second connection erases the name and type found by the first, without listing the
    // calculator again.
    auto deleted = usb::with_connection(bus, target.device, [&](CalculatorConnection& c) -> Result<bool> {
        if (auto erased = usb::erase_variable(c, variable->name, variable->type); !erased)
            return std::unexpected(erased.error());
        return true;
    });
    if (!deleted) {
        io.err << shown(deleted.error()) << '\n';
        return 1;
    }
    io.out << "Deleted " << described << '\n';
    return 0;
}

int screenshot(usb::UsbBackend& bus, const Words& w, Console& io, const Target& target) {
    // Besides -o only --device or --all apply; the image is always encoded as PNG.
    if (!w.positional.empty() || w.type || w.yes) {
        io.err << "corvane-cli screenshot: only -o FILE.png is taken\n" << kUsage;
        return 2;
    }
    // The screen is read and encoded inside the connection, so a failed read or encoding gives a
    // single error.
    auto png = usb::with_connection(bus, target.device, [](CalculatorConnection& c) -> Result<std::vector<std::uint8_t>> {
        auto pixels = usb::read_screen(c);
        if (!pixels) return std::unexpected(pixels.error());
        return usb::screenshot_png(*pixels);
    });
    auto saved = png ? save(w.output, target.folder, "screenshot.png", *png) : Result<fs::path>(std::unexpected(png.error()));
    if (!saved) {
        io.err << shown(saved.error()) << '\n';
        return 1;
    }
    io.out << "Saved the screen to " << shown_path(*saved) << '\n';
    return 0;
}

int backup(usb::UsbBackend& bus, const Words& w, Console& io, const Target& target) {
    // One folder; -o, --type and --yes are refused.
    if (w.positional.size() != 1 || w.output || w.type || w.yes) {
        io.err << "corvane-cli backup: name one folder\n" << kUsage;
        return 2;
    }
    // For a single calculator target.folder is empty and the named folder is used. Under --all
    // each calculator gets a subfolder named by its identity.
    const fs::path folder = path_from_utf8(w.positional.front()) / target.folder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        io.err << "Cannot make the folder " << shown_path(folder) << ": " << error.message() << '\n';
        return 1;
    }
    ProgressPrinter progress(io.out, io.out_is_terminal);
    int failures = 0;
    std::size_t saved = 0;
    // Every variable is received within one connection.
    auto done = usb::with_connection(bus, target.device, [&](CalculatorConnection& c) -> Result<bool> {
        auto contents = usb::read_contents(c);
        if (!contents) return std::unexpected(contents.error());
        for (const usb::ListedVariable& v : contents->variables) {
            const std::string name = shown(std::string(v.name.begin(), v.name.end()));
            auto file = usb::receive_file(c, v.name, v.type, &progress);
            // Ended after each variable so the following "Saved" or error line starts on its own
            // line.
            progress.finish();
            // Two names that clean to the same file name get two files: nothing here is ever replaced.
            Result<fs::path> path = std::unexpected(file ? std::string() : file.error());
            if (file) {
                path = write_into_folder(folder, file->file_name, file->bytes);
                // A write error is prefixed with the folder, since no file name was settled.
                if (!path) path = fail("Cannot write into " + utf8_of(folder) + ": " + path.error());
            }
            // One variable's failure is counted and reported, and the loop goes on with the rest.
            if (!path) {
                ++failures;
                io.err << name << ": " << shown(path.error()) << '\n';
                continue;
            }
            ++saved;
            io.out << "Saved " << name << " to " << shown_path(*path) << '\n';
        }
        // Succeeds once the listing was read; variable failures are counted separately.
        return true;
    });
    if (!done) {
        io.err << shown(done.error()) << '\n';
        return 1;
    }
    io.out << "Backed up " << saved << (saved == 1 ? " variable" : " variables") << " to " << shown_path(folder)
           << '\n';
    // Status 1 if any variable was not saved.
    return failures == 0 ? 0 : 1;
}

}  // namespace

// True only for the words in kForms, compared exactly.
bool is_user_command(std::string_view word) {
    return std::find(std::begin(kForms), std::end(kForms), word) != std::end(kForms);
}

// Parses the words after the form, applies the checks shared by all forms, and dispatches; words
// holds the form first.
int run_user_command(std::span<const std::string> words, usb::UsbBackend& bus, Console io) {
    if (words.empty() || !is_user_command(words.front())) {
        io.err << kUsage;
        return 2;
    }
    // The form word itself is not passed to read_words.
    const Words w = read_words(words.subspan(1));
    if (!w.problem.empty()) {
        io.err << "corvane-cli " << words.front() << ": " << w.problem << '\n' << kUsage;
        return 2;
    }
    const std::string& form = words.front();
    // calculators takes no options at all, not even --device or --all.
    if (form == "calculators") {
        if (!w.positional.empty() || w.output || w.type || w.yes || w.device || w.all) {
            io.err << "corvane-cli calculators: takes no arguments\n" << kUsage;
            return 2;
        }
        return calculators(bus, io);
    }
    // --all is refused for delete and info, and whenever -o is given, since -o names one path that
    // each calculator's run would write.
    if (w.all && (form == "delete" || form == "info" || w.output)) {
        io.err << "corvane-cli " << form << ": --all is for send, list, get, screenshot and backup"
               << (w.output ? ", without -o" : "") << '\n';
        return 2;
    }
    // info and list take only --device or --all.
    if ((form == "info" || form == "list") && (!w.positional.empty() || w.output || w.type || w.yes)) {
        io.err << "corvane-cli " << form << ": takes no arguments\n" << kUsage;
        return 2;
    }
    // By this point form is one of kForms other than calculators, so the last line falls through
    // to backup.
    auto run = [&](const Target& target) -> int {
        if (form == "info") return info(bus, io, target);
        if (form == "list") return list(bus, io, target);
        if (form == "get") return get(bus, w, io, target);
        if (form == "send") return send(bus, w, io, target);
        if (form == "delete") return remove(bus, w, io, target);
        if (form == "screenshot") return screenshot(bus, w, io, target);
        return backup(bus, w, io, target);
    };
    // Every form but send runs once per calculator here; send runs all calculators at once itself.
    if (w.all && form != "send") return for_each_calculator(bus, io, run);
    // Without --all the folder is empty, so the forms write into the working directory.
    return run(Target{w.device, {}});
}

}  // namespace corvane::cli
