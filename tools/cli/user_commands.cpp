#include "user_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/result.h"
#include "core/events.h"
#include "usb/calculator_contents.h"
#include "usb/contents_commands.h"
#include "usb/file_transfer.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using usb::CalculatorConnection;

constexpr std::string_view kForms[] = {"list", "get", "send", "screenshot", "backup"};
constexpr std::string_view kUsage =
    "usage: corvane-cli [--simulate[=JSON|=@FILE]] list\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] get NAME [--type=N] [-o FILE]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] send FILE...\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] screenshot [-o FILE.png]\n"
    "       corvane-cli [--simulate[=JSON|=@FILE]] backup DIR\n";

// Shows "transfer-progress" as one bar redrawn in place on a terminal, or as a line per step otherwise.
class ProgressPrinter final : public EventSink {
public:
    ProgressPrinter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~ProgressPrinter() override { finish(); }

    void emit(std::string_view, const Json& payload) noexcept override {
        try {
            const std::string stage = payload.value("stage", "");
            const double progress = payload.value("progress", 0.0);
            const std::string message = payload.value("message", "");
            if (terminal_) {
                constexpr int kWidth = 30;
                const int filled = static_cast<int>(progress * kWidth + 0.5);
                out_ << "\r[" << std::string(static_cast<std::size_t>(std::clamp(filled, 0, kWidth)), '#')
                     << std::string(static_cast<std::size_t>(kWidth - std::clamp(filled, 0, kWidth)), '.') << "] "
                     << std::setw(3) << static_cast<int>(progress * 100 + 0.5) << "% " << message << "\x1b[K"
                     << std::flush;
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

// Writes `bytes` to `path` whole or not at all: a temporary file beside it, then a rename.
Result<> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const fs::path temporary = path.string() + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return fail("Cannot write " + path.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return fail("Cannot write " + path.string() + ": " + error.message());
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("Cannot read " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes;
}

// Opens the calculator, runs `work` over the connection and closes it.
template <class T, class Work>
Result<T> with_calculator(usb::UsbBackend& bus, Work work) {
    auto connection = usb::open_connection(bus);
    if (!connection) return std::unexpected(connection.error());
    auto result = work(*connection);
    usb::close_connection(std::move(*connection));
    return result;
}

// The words after the form: its positional words, and the value of -o / --type when given.
struct Words {
    std::vector<std::string> positional;
    std::optional<std::string> output;
    std::optional<int> type;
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
        } else if (word.starts_with("-") && word != "-") {
            w.problem = "unknown option " + word;
        } else {
            w.positional.push_back(word);
        }
    }
    return w;
}

std::string where(bool archived) { return archived ? "Archive" : "RAM"; }

int list(usb::UsbBackend& bus, std::ostream& out, std::ostream& err) {
    auto contents = with_calculator<usb::CalculatorContents>(bus, [](CalculatorConnection& c) { return usb::list_variables(c); });
    if (!contents) {
        err << contents.error() << '\n';
        return 1;
    }
    out << std::left << std::setw(10) << "NAME" << std::setw(20) << "TYPE" << std::right << std::setw(8) << "SIZE"
        << "  WHERE\n";
    for (const usb::ListedVariable& v : contents->variables) {
        const std::string name = usb::readable_name(v.name);
        // Pad by characters, not bytes: names such as L₁ take more bytes than they show.
        std::size_t shown = 0;
        for (unsigned char c : name) shown += (c & 0xC0) != 0x80;
        out << name << std::string(shown < 10 ? 10 - shown : 1, ' ') << std::left << std::setw(20)
            << usb::type_name(v.type) << std::right << std::setw(8) << v.size << "  " << where(v.archived) << '\n';
    }
    out << contents->variables.size() << " variables; free: " << contents->free_ram << " bytes of RAM, "
        << contents->free_archive << " bytes of archive\n";
    return 0;
}

// Receives one listed variable as a calculator file.
Result<std::vector<std::uint8_t>> receive_file(CalculatorConnection& c, const usb::ListedVariable& v, EventSink& progress) {
    if (!usb::can_be_saved(v.type)) return fail(std::string(usb::kApplicationsCannotBeSaved));
    const std::string name = usb::readable_name(v.name);
    auto received = usb::receive_variable(c, v.name, v.type, [&](std::size_t got, std::size_t size) {
        if (size <= usb::dusb::kMaxPieceSize) return;  // one piece: nothing to follow
        report_progress(&progress, "receiving", size == 0 ? 1.0 : static_cast<double>(got) / static_cast<double>(size),
                        "Receiving " + name + " (" + std::to_string(got / 1024) + " of " + std::to_string(size / 1024) +
                            " KB)...");
    });
    if (!received) return std::unexpected(received.error());
    return usb::calculator_file_of(*received);
}

int get(usb::UsbBackend& bus, const Words& w, std::ostream& out, std::ostream& err, bool terminal) {
    if (w.positional.size() != 1) {
        err << "corvane-cli get: name one variable\n" << kUsage;
        return 2;
    }
    const std::string& wanted = w.positional.front();
    ProgressPrinter progress(out, terminal);
    auto saved = with_calculator<std::string>(bus, [&](CalculatorConnection& c) -> Result<std::string> {
        auto contents = usb::list_variables(c);
        if (!contents) return std::unexpected(contents.error());
        std::vector<const usb::ListedVariable*> matches;
        for (const auto& v : contents->variables)
            if (usb::readable_name(v.name) == wanted && (!w.type || v.type == *w.type)) matches.push_back(&v);
        if (matches.empty()) return fail("No variable named " + wanted + " is on the calculator.");
        if (matches.size() > 1) {
            std::string types;
            for (const auto* m : matches) types += (types.empty() ? "" : ", ") + std::to_string(m->type) + " (" + usb::type_name(m->type) + ")";
            return fail("Several variables are named " + wanted + "; choose one with --type: " + types + ".");
        }
        auto file = receive_file(c, *matches.front(), progress);
        if (!file) return std::unexpected(file.error());
        const fs::path path = w.output ? fs::path(*w.output) : fs::path(usb::file_name_for(wanted, matches.front()->type));
        if (auto written = write_file(path, *file); !written) return std::unexpected(written.error());
        return path.string();
    });
    progress.finish();
    if (!saved) {
        err << saved.error() << '\n';
        return 1;
    }
    out << "Saved " << wanted << " to " << *saved << '\n';
    return 0;
}

int send(usb::UsbBackend& bus, const Words& w, std::ostream& out, std::ostream& err, bool terminal) {
    if (w.positional.empty() || w.output || w.type) {
        err << "corvane-cli send: name the files to send\n" << kUsage;
        return 2;
    }
    std::vector<usb::FileToSend> files;
    for (const std::string& path : w.positional) {
        auto bytes = read_file(path);
        if (!bytes) {
            err << bytes.error() << '\n';
            return 1;
        }
        files.push_back({fs::path(path).filename().string(), std::move(*bytes)});
    }
    const std::size_t count = files.size();
    ProgressPrinter progress(out, terminal);
    const usb::RetryTiming timing{std::chrono::milliseconds(1500), [](std::chrono::milliseconds d) {
                                      std::this_thread::sleep_for(d);
                                  }};
    auto sent = usb::send_files(bus, std::nullopt, files, &progress, timing, {0.0, 1.0});
    progress.finish();
    if (!sent) {
        err << sent.error() << '\n';
        return 1;
    }
    out << "Sent " << count << (count == 1 ? " file\n" : " files\n");
    return 0;
}

int screenshot(usb::UsbBackend& bus, const Words& w, std::ostream& out, std::ostream& err) {
    if (!w.positional.empty() || w.type) {
        err << "corvane-cli screenshot: only -o FILE.png is taken\n" << kUsage;
        return 2;
    }
    auto pixels = with_calculator<std::vector<std::uint16_t>>(bus, [](CalculatorConnection& c) { return usb::read_screen(c); });
    Result<std::vector<std::uint8_t>> png = pixels ? usb::screenshot_png(*pixels) : fail(pixels.error());
    const fs::path path = w.output.value_or("screenshot.png");
    if (png) {
        if (auto written = write_file(path, *png); !written) png = fail(written.error());
    }
    if (!png) {
        err << png.error() << '\n';
        return 1;
    }
    out << "Saved the screen to " << path.string() << '\n';
    return 0;
}

int backup(usb::UsbBackend& bus, const Words& w, std::ostream& out, std::ostream& err, bool terminal) {
    if (w.positional.size() != 1 || w.output || w.type) {
        err << "corvane-cli backup: name one folder\n" << kUsage;
        return 2;
    }
    const fs::path folder = w.positional.front();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        err << "Cannot make the folder " << folder.string() << ": " << error.message() << '\n';
        return 1;
    }
    ProgressPrinter progress(out, terminal);
    int failures = 0;
    std::size_t saved = 0;
    std::size_t left_out = 0;
    auto done = with_calculator<bool>(bus, [&](CalculatorConnection& c) -> Result<bool> {
        auto contents = usb::list_variables(c);
        if (!contents) return std::unexpected(contents.error());
        for (const usb::ListedVariable& v : contents->variables) {
            const std::string name = usb::readable_name(v.name);
            if (!usb::can_be_saved(v.type)) {
                // Applications come from their own installers; a backup of the variables is still whole.
                ++left_out;
                out << "Left out " << name << ": " << usb::kApplicationsCannotBeSaved << '\n';
                continue;
            }
            auto file = receive_file(c, v, progress);
            progress.finish();
            const fs::path path = folder / usb::file_name_for(name, v.type);
            if (file) {
                if (auto written = write_file(path, *file); !written) file = fail(written.error());
            }
            if (!file) {
                ++failures;
                err << name << ": " << file.error() << '\n';
                continue;
            }
            ++saved;
            out << "Saved " << name << " to " << path.string() << '\n';
        }
        return true;
    });
    if (!done) {
        err << done.error() << '\n';
        return 1;
    }
    out << "Backed up " << saved << (saved == 1 ? " variable" : " variables") << " to " << folder.string();
    if (left_out > 0) out << " (left out " << left_out << (left_out == 1 ? " application" : " applications") << ')';
    out << '\n';
    return failures == 0 ? 0 : 1;
}

}  // namespace

bool is_user_command(std::string_view word) {
    for (std::string_view form : kForms)
        if (word == form) return true;
    return false;
}

int run_user_command(std::span<const std::string> words, usb::UsbBackend& bus, std::ostream& out, std::ostream& err,
                     bool terminal) {
    if (words.empty() || !is_user_command(words.front())) {
        err << kUsage;
        return 2;
    }
    const Words w = read_words(words.subspan(1));
    if (!w.problem.empty()) {
        err << "corvane-cli " << words.front() << ": " << w.problem << '\n' << kUsage;
        return 2;
    }
    const std::string& form = words.front();
    if (form == "list") {
        if (!w.positional.empty() || w.output || w.type) {
            err << "corvane-cli list: takes no arguments\n" << kUsage;
            return 2;
        }
        return list(bus, out, err);
    }
    if (form == "get") return get(bus, w, out, err, terminal);
    if (form == "send") return send(bus, w, out, err, terminal);
    if (form == "screenshot") return screenshot(bus, w, out, err);
    return backup(bus, w, out, err, terminal);
}

}  // namespace corvane::cli
