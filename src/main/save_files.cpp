#include "main/save_files.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "common/base64.h"
#include "common/utf8.h"
#include "core/runtime.h"
#include "main/file_store.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// How many numbered names ("Str1 (2).8xs" ...) are tried in a folder before giving up.
constexpr int kMaxNumberedNames = 1000;
constexpr std::size_t kMaxExtensionLength = 16;

bool refused_in_names(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // control characters
    // Marks and overrides that change the direction text is shown in: "txt.exe" could read "exe.txt".
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    // Separators of this system and of others, and what other systems refuse in names.
    return std::u32string_view(U"/\\:*?\"<>|").find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

// `name` as valid UTF-8 with every refused or broken character replaced by "_".
std::string cleaned(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        // A byte that does not start a well-formed character is replaced alone.
        std::optional<Utf8Character> c = decode_utf8_at(name, i);
        append_utf8(out, c && !refused_in_names(c->code_point) ? c->code_point : std::uint32_t{'_'});
        i += c ? c->length : 1;
    }
    return out;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name split at its extension's dot: ("Str1", "8xs"); the extension is 1 to 16 ASCII letters and
// digits, else there is none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionLength ||
        !std::all_of(extension.begin(), extension.end(), is_ascii_alphanumeric))
        return {name, {}};
    return {name.substr(0, dot), extension};
}

// Without white space and dots at either end.
std::string_view trimmed(std::string_view text) {
    for (;;) {
        std::string_view before = text;
        text = trim_unicode_whitespace(text);
        while (!text.empty() && text.front() == '.') text.remove_prefix(1);
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
        if (text == before) return text;
    }
}

// At most `limit` bytes of valid UTF-8 `text`, cut between characters.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string joined(std::string_view stem, std::string_view extension) {
    std::string name(stem);
    if (!extension.empty()) name.append(".").append(extension);
    return name;
}

// Writes `data` into `folder` under `name`, or the first free numbered name; never over a file.
Result<> write_into_folder(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> data) {
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        auto written = write_new_file(folder / numbered_file_name(name, n), data);
        if (!written) return std::unexpected(written.error());
        if (*written) return {};
    }
    return fail("every name from \"" + std::string(name) + "\" to \"" + numbered_file_name(name, kMaxNumberedNames) +
                "\" is taken in that folder");
}

struct DecodedFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

}  // namespace

bool ArgumentDecoder<std::vector<FileToSave>>::decode(const Json& value, std::vector<FileToSave>& out) {
    if (!value.is_array()) return false;
    out.clear();
    out.reserve(value.size());
    for (const Json& file : value) {
        if (!file.is_object()) return false;
        auto name = file.find("file_name");
        auto data = file.find("data_base64");
        if (name == file.end() || !name->is_string() || data == file.end() || !data->is_string()) return false;
        out.push_back({name->get<std::string>(), data->get<std::string>()});
    }
    return true;
}

std::string safe_file_name(std::string_view name) {
    const std::string clean = cleaned(name);
    auto [stem, extension] = split_extension(clean);
    std::string_view kept = trimmed(cut(trimmed(stem), kMaxStemBytes));
    return joined(kept.empty() ? "file" : kept, extension);
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    auto [stem, extension] = split_extension(name);
    return joined(std::string(stem) + " (" + std::to_string(n) + ")", extension);
}

void HostSaveDialog::attach(WebViewHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

Result<std::optional<fs::path>> HostSaveDialog::choose(const SaveLocationRequest& request) {
    // The answer, given once; a host that drops the request unanswered (its window is gone) counts as a
    // cancel, so that the wait always ends.
    struct Answer {
        std::promise<std::optional<std::string>> promise;
        std::atomic<bool> given{false};
        void give(std::optional<std::string> path) {
            if (!given.exchange(true)) promise.set_value(std::move(path));
        }
        ~Answer() { give(std::nullopt); }
    };
    auto answer = std::make_shared<Answer>();
    std::future<std::optional<std::string>> chosen = answer->promise.get_future();
    {
        // Held while the request is handed over, so that the host cannot go away in between.
        std::lock_guard lock(mutex_);
        if (host_ == nullptr) return fail(std::string("No window is open to ask where to save the files."));
        host_->choose_save_location(request, [answer](std::optional<std::string> path) { answer->give(std::move(path)); });
    }
    answer.reset();
    std::optional<std::string> path = chosen.get();
    if (!path) return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(*path));
}

Result<Json> save_files(const std::vector<FileToSave>& files, SaveDialog& dialog) {
    if (files.empty()) return fail(std::string("There were no files to save."));
    // Every file is checked before the user is asked anything.
    std::vector<DecodedFile> decoded;
    decoded.reserve(files.size());
    for (const FileToSave& file : files) {
        std::string name = safe_file_name(file.file_name);
        auto data = base64_decode(file.data_base64, Base64Alphabet::Standard, Base64Padding::Required);
        if (!data) return fail(name + " could not be saved: its data is not valid Base64 (" + data.error() + ").");
        decoded.push_back({std::move(name), std::move(*data)});
    }

    const bool one = decoded.size() == 1;
    SaveLocationRequest request;
    if (one) {
        request.kind = SaveLocationRequest::Kind::File;
        request.title = "Save " + decoded.front().name;
        request.suggested_name = decoded.front().name;
    } else {
        request.kind = SaveLocationRequest::Kind::Folder;
        request.title = "Choose a Folder for " + std::to_string(decoded.size()) + " Files";
    }
    auto chosen = dialog.choose(request);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return Json(nullptr);

    if (one) {
        // The user chose this name and confirmed replacing a file of that name in the dialog.
        const fs::path& target = **chosen;
        if (auto written = write_file_replacing(target, decoded.front().data); !written)
            return fail(target.filename().string() + " could not be saved: " + written.error() + ".");
        return Json{{"saved", 1}};
    }
    std::size_t saved = 0;
    for (const DecodedFile& file : decoded) {
        if (auto written = write_into_folder(**chosen, file.name, file.data); !written) {
            std::string text = file.name + " could not be saved: " + written.error() + ".";
            if (saved > 0)
                text += " " + std::to_string(saved) + " of " + std::to_string(decoded.size()) +
                        " files were saved before it.";
            return fail(std::move(text));
        }
        ++saved;
    }
    return Json{{"saved", saved}};
}

void register_window_commands(CommandTable& table, SaveDialog& dialog) {
    // One dialog at a time: a second call while the user is still choosing is refused.
    auto one_at_a_time = std::make_shared<std::mutex>();
    table.add<std::vector<FileToSave>>(
        "save_files", {"files"}, [&dialog, one_at_a_time](CommandContext& context, std::vector<FileToSave> files) {
            std::unique_lock turn(*one_at_a_time, std::try_to_lock);
            if (!turn.owns_lock()) return CommandResult(fail(std::string("Another save is still waiting for its dialog. Finish it first.")));
            return context.runtime.run_blocking<Json>("Save task failed",
                                                      [&]() -> Result<Json> { return save_files(files, dialog); });
        });
}

}  // namespace corvane
