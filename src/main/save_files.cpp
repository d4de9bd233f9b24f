/*
 * Decodes the page's list of files, asks a save dialog where they go, and writes them. The command
 * added by register_window_commands runs save_files as a blocking runtime task. save_files checks
 * and decodes every file, calls SaveDialog::choose once, then writes. HostSaveDialog turns the
 * host's callback-style request into a blocking wait, and attach swaps the host under the mutex
 * that choose holds while handing the request over.
 */
#include "main/save_files.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "common/base64.h"
#include "core/runtime.h"
#include "common/file_names.h"
#include "common/file_store.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct DecodedFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

}  // namespace

// Any element that is not an object with both string fields fails the whole array; out may then
// hold the files read before it.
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
        // Without an answer, the destructor gives a cancel, so the future is always satisfied once
        // the last owner is gone. The given flag makes a second give do nothing, since set_value
        // may be called only once.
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
    // Drops this function's own reference so that only the host's callback keeps Answer alive. If
    // the host discards that callback unanswered, the destructor ends the wait below.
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
        // The name is made safe before the error text uses it, and a failure here ends the command
        // before any dialog is shown.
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
    // A cancel is not an error: the command answers null.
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
            // Files written before a failure stay written. Example: with 3 files and the third
            // failing, the text adds "2 of 3 files were saved before it."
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
            // try_to_lock refuses at once instead of waiting. Every call of this command shares
            // the one mutex through the captured pointer.
            std::unique_lock turn(*one_at_a_time, std::try_to_lock);
            if (!turn.owns_lock()) return CommandResult(fail(std::string("Another save is still waiting for its dialog. Finish it first.")));
            return context.runtime.run_blocking<Json>("Save task failed",
                                                      [&]() -> Result<Json> { return save_files(files, dialog); });
        });
}

}  // namespace corvane
