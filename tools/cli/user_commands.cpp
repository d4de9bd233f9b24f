#include "cli/user_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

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

constexpr std::string_view kForms[] = {"info", "list", "get", "send", "delete", "screenshot", "backup"};
constexpr std::string_view kUsage =
    "usage: corvane-cli [--simulate[=JSON|=@FILE]] info\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] list\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] get NAME [--type=N] [-o FILE]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] send FILE...\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] delete NAME [--type=N] [--yes]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] screenshot [-o FILE.png]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] backup DIR\n";

// Text that may hold what a calculator said (its names, sentences built around them), made safe to print.
std::string shown(std::string_view text) { return escaped_for_terminal(text); }

// Shows "transfer-progress" as one bar redrawn in place on a terminal, or as a line per step otherwise.
class ProgressPrinter final : public EventSink {
public:
    ProgressPrinter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~ProgressPrinter() override { finish(); }

    void emit(std::string_view, const Json& payload) noexcept override {
        try {
            const std::string stage = payload.value("stage", "");
            const double progress = payload.value("progress", 0.0);
            const std::string message = shown(payload.value("message", ""));
            if (terminal_) {
                constexpr int kWidth = 30;
                const int filled = std::clamp(static_cast<int>(progress * kWidth + 0.5), 0, kWidth);
                out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                     << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << std::setw(3)
                     << static_cast<int>(progress * 100 + 0.5) << "% " << message << "\x1b[K" << std::flush;
                drawn_ = true;
            } else {
                // A line per step: when the stage changes or the message speaks of another file.
                const std::string subject = message.substr(0, message.find(" ("));
                if (stage != last_stage_ || subject != last_subject_) out_ << stage << ": " << message << '\n';
                last_subject_ = subject;
            }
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

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("Cannot read " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes;
}

// A file the user named (-o) may replace what is there; a name we chose never does, it is numbered
// instead ("screenshot (2).png"). Either way the file is written whole through a temporary file and
// never through a link. The path written.
Result<fs::path> save(const std::optional<std::string>& named, std::string_view default_name,
                      std::span<const std::uint8_t> bytes) {
    if (named) {
        const fs::path path(*named);
        if (auto written = write_file_replacing(path, bytes); !written)
            return fail("Cannot write " + path.string() + ": " + written.error());
        return path;
    }
    auto written = write_into_folder(fs::path(), default_name, bytes);
    if (!written) return fail("Cannot write " + std::string(default_name) + ": " + written.error());
    return std::move(*written);
}

// The words after the form: its positional words, and the value of -o / --type / --yes when given.
struct Words {
    std::vector<std::string> positional;
    std::optional<std::string> output;
    std::optional<int> type;
    bool yes = false;
    std::string problem;
};

Words read_words(std::span<const std::string> words) {
    Words w;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-o" || word == "--output") {
            if (i + 1 == words.size()) w.problem = word + " needs a file name";
            else w.output = words[++i];
        } else if (word.starts_with("--output=")) {
            w.output = word.substr(9);
        } else if (word.starts_with("--type=")) {
            try {
                std::size_t used = 0;
                const int type = std::stoi(word.substr(7), &used, 0);
                if (used != word.size() - 7 || type < 0 || type > 255) throw std::out_of_range("type");
                w.type = type;
            } catch (const std::exception&) {
                w.problem = "--type takes a variable type from 0 to 255 (0x15 for an AppVar)";
            }
        } else if (word == "--yes" || word == "-y") {
            w.yes = true;
        } else if (word.starts_with("-") && word != "-") {
            w.problem = "unknown option " + word;
        } else {
            w.positional.push_back(word);
        }
    }
    return w;
}

std::string where(bool archived) { return archived ? "Archive" : "RAM"; }

// How many characters a terminal shows for valid UTF-8 `text` (names such as L₁ take more bytes).
std::size_t shown_width(std::string_view text) {
    std::size_t width = 0;
    for (unsigned char c : text) width += (c & 0xC0) != 0x80;
    return width;
}

int list(usb::UsbBackend& bus, Console& io) {
    auto contents = usb::with_connection(bus, [](CalculatorConnection& c) { return usb::read_contents(c); });
    if (!contents) {
        io.err << shown(contents.error()) << '\n';
        return 1;
    }
    io.out << std::left << std::setw(10) << "NAME" << std::setw(20) << "TYPE" << std::right << std::setw(8) << "SIZE"
           << "  WHERE\n";
    for (const usb::ListedVariable& v : contents->variables) {
        const std::string name = shown(std::string(v.name.begin(), v.name.end()));
        const std::size_t width = shown_width(name);
        io.out << name << std::string(width < 10 ? 10 - width : 1, ' ') << std::left << std::setw(20)
               << usb::type_name(v.type) << std::right << std::setw(8) << v.size << "  " << where(v.archived) << '\n';
    }
    io.out << contents->variables.size() << " variables; free: " << contents->free_ram << " bytes of RAM, "
           << contents->free_archive << " bytes of archive\n";
    return 0;
}

int info(usb::UsbBackend& bus, Console& io) {
    auto details = usb::with_connection(bus, [](CalculatorConnection& c) -> Result<usb::CalculatorDetails> {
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
    auto contents = usb::read_contents(c);
    if (!contents) return std::unexpected(contents.error());
    std::vector<const usb::ListedVariable*> matches;
    for (const auto& v : contents->variables) {
        const std::string raw(v.name.begin(), v.name.end());
        const bool named = usb::readable_name(v.name) == wanted || shown(raw) == wanted;
        if (named && (!type || v.type == *type)) matches.push_back(&v);
    }
    if (matches.empty()) return fail("No variable named " + wanted + " is on the calculator.");
    if (matches.size() > 1) {
        std::string types;
        for (const auto* m : matches)
            types += (types.empty() ? "" : ", ") + std::to_string(m->type) + " (" + usb::type_name(m->type) + ")";
        return fail("Several variables are named " + wanted + "; choose one with --type: " + types + ".");
    }
    return *matches.front();
}

int get(usb::UsbBackend& bus, const Words& w, Console& io) {
    if (w.positional.size() != 1 || w.yes) {
        io.err << "corvane-cli get: name one variable\n" << kUsage;
        return 2;
    }
    const std::string& wanted = w.positional.front();
    ProgressPrinter progress(io.out, io.out_is_terminal);
    auto file = usb::with_connection(bus, [&](CalculatorConnection& c) -> Result<usb::CalculatorFile> {
        auto variable = find_variable(c, wanted, w.type);
        if (!variable) return std::unexpected(variable.error());
        return usb::receive_file(c, variable->name, variable->type, &progress);
    });
    progress.finish();
    auto saved = file ? save(w.output, file->file_name, file->bytes) : Result<fs::path>(std::unexpected(file.error()));
    if (!saved) {
        io.err << shown(saved.error()) << '\n';
        return 1;
    }
    io.out << "Saved " << shown(wanted) << " to " << shown(saved->string()) << '\n';
    return 0;
}

int send(usb::UsbBackend& bus, const Words& w, Console& io) {
    if (w.positional.empty() || w.output || w.type || w.yes) {
        io.err << "corvane-cli send: name the files to send\n" << kUsage;
        return 2;
    }
    std::vector<usb::FileToSend> files;
    for (const std::string& path : w.positional) {
        auto bytes = read_file(path);
        if (!bytes) {
            io.err << shown(bytes.error()) << '\n';
            return 1;
        }
        files.push_back({fs::path(path).filename().string(), std::move(*bytes)});
    }
    const std::size_t count = files.size();
    ProgressPrinter progress(io.out, io.out_is_terminal);
    const usb::RetryTiming timing{std::chrono::milliseconds(1500), [](std::chrono::milliseconds d) {
                                      std::this_thread::sleep_for(d);
                                  }};
    auto sent = usb::send_files(bus, std::nullopt, files, &progress, timing, {0.0, 1.0});
    progress.finish();
    if (!sent) {
        io.err << shown(sent.error()) << '\n';
        return 1;
    }
    io.out << "Sent " << count << (count == 1 ? " file\n" : " files\n");
    return 0;
}

// Asks on the terminal whether to go on; only "y" or "yes" (any case) is a yes.
bool confirmed(Console& io, const std::string& question) {
    io.out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(io.in, answer)) return false;
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

int remove(usb::UsbBackend& bus, const Words& w, Console& io) {
    if (w.positional.size() != 1 || w.output) {
        io.err << "corvane-cli delete: name one variable\n" << kUsage;
        return 2;
    }
    if (!w.yes && !io.in_is_terminal) {
        io.err << "corvane-cli delete: standard input is not a terminal to ask on; add --yes to delete without a "
                  "question\n";
        return 2;
    }
    const std::string& wanted = w.positional.front();
    // The calculator is not held open while the person thinks it over.
    auto variable = usb::with_connection(bus, [&](CalculatorConnection& c) { return find_variable(c, wanted, w.type); });
    if (!variable) {
        io.err << shown(variable.error()) << '\n';
        return 1;
    }
    const std::string described = shown(wanted) + " (" + usb::type_name(variable->type) + ", " +
                                  std::to_string(variable->size) + " bytes, " + where(variable->archived) + ")";
    if (!w.yes && !confirmed(io, "Delete " + described + " from the calculator?")) {
        io.out << "Nothing was deleted.\n";
        return 1;
    }
    auto deleted = usb::with_connection(bus, [&](CalculatorConnection& c) -> Result<bool> {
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

int screenshot(usb::UsbBackend& bus, const Words& w, Console& io) {
    if (!w.positional.empty() || w.type || w.yes) {
        io.err << "corvane-cli screenshot: only -o FILE.png is taken\n" << kUsage;
        return 2;
    }
    auto png = usb::with_connection(bus, [](CalculatorConnection& c) -> Result<std::vector<std::uint8_t>> {
        auto pixels = usb::read_screen(c);
        if (!pixels) return std::unexpected(pixels.error());
        return usb::screenshot_png(*pixels);
    });
    auto saved = png ? save(w.output, "screenshot.png", *png) : Result<fs::path>(std::unexpected(png.error()));
    if (!saved) {
        io.err << shown(saved.error()) << '\n';
        return 1;
    }
    io.out << "Saved the screen to " << shown(saved->string()) << '\n';
    return 0;
}

int backup(usb::UsbBackend& bus, const Words& w, Console& io) {
    if (w.positional.size() != 1 || w.output || w.type || w.yes) {
        io.err << "corvane-cli backup: name one folder\n" << kUsage;
        return 2;
    }
    const fs::path folder = w.positional.front();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        io.err << "Cannot make the folder " << shown(folder.string()) << ": " << error.message() << '\n';
        return 1;
    }
    ProgressPrinter progress(io.out, io.out_is_terminal);
    int failures = 0;
    std::size_t saved = 0;
    auto done = usb::with_connection(bus, [&](CalculatorConnection& c) -> Result<bool> {
        auto contents = usb::read_contents(c);
        if (!contents) return std::unexpected(contents.error());
        for (const usb::ListedVariable& v : contents->variables) {
            const std::string name = shown(std::string(v.name.begin(), v.name.end()));
            auto file = usb::receive_file(c, v.name, v.type, &progress);
            progress.finish();
            // Two names that clean to the same file name get two files: nothing here is ever replaced.
            Result<fs::path> path = std::unexpected(file ? std::string() : file.error());
            if (file) {
                path = write_into_folder(folder, file->file_name, file->bytes);
                if (!path) path = fail("Cannot write into " + folder.string() + ": " + path.error());
            }
            if (!path) {
                ++failures;
                io.err << name << ": " << shown(path.error()) << '\n';
                continue;
            }
            ++saved;
            io.out << "Saved " << name << " to " << shown(path->string()) << '\n';
        }
        return true;
    });
    if (!done) {
        io.err << shown(done.error()) << '\n';
        return 1;
    }
    io.out << "Backed up " << saved << (saved == 1 ? " variable" : " variables") << " to " << shown(folder.string())
           << '\n';
    return failures == 0 ? 0 : 1;
}

}  // namespace

bool is_user_command(std::string_view word) {
    return std::find(std::begin(kForms), std::end(kForms), word) != std::end(kForms);
}

int run_user_command(std::span<const std::string> words, usb::UsbBackend& bus, Console io) {
    if (words.empty() || !is_user_command(words.front())) {
        io.err << kUsage;
        return 2;
    }
    const Words w = read_words(words.subspan(1));
    if (!w.problem.empty()) {
        io.err << "corvane-cli " << words.front() << ": " << w.problem << '\n' << kUsage;
        return 2;
    }
    const std::string& form = words.front();
    if (form == "info" || form == "list") {
        if (!w.positional.empty() || w.output || w.type || w.yes) {
            io.err << "corvane-cli " << form << ": takes no arguments\n" << kUsage;
            return 2;
        }
        return form == "info" ? info(bus, io) : list(bus, io);
    }
    if (form == "list") {
        if (!w.positional.empty() || w.output || w.type || w.yes) {
            io.err << "corvane-cli list: takes no arguments\n" << kUsage;
            return 2;
        }
        return list(bus, io);
    }
    if (form == "get") return get(bus, w, io);
    if (form == "send") return send(bus, w, io);
    if (form == "delete") return remove(bus, w, io);
    if (form == "screenshot") return screenshot(bus, w, io);
    return backup(bus, w, io);
}

}  // namespace corvane::cli
