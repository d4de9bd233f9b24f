#pragma once

// `save_files`: the page hands over files it received from the back end (variables as calculator files,
// a screenshot) and the user picks where they go, in the platform's own dialog; the page never sees a
// path. One file gets a save dialog with its name suggested, several a folder chooser. The window
// registers it (the headless runner has no one to ask).
//
// The names come from the page, so each is made safe before it reaches a path; files saved into a
// folder never replace one that is there ("Str1 (2).8xs"); each file is written whole or not at all.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_names.h"
#include "common/json.h"
#include "common/result.h"
#include "core/command_surface.h"
#include "main/webview_host.h"

namespace corvane {

// One file as the page sends it: a name, and the bytes in standard Base64 with padding.
struct FileToSave {
    std::string file_name;
    std::string data_base64;
};

template <>
struct ArgumentDecoder<std::vector<FileToSave>> {
    static constexpr std::string_view expected = "an array of objects with the strings \"file_name\" and \"data_base64\"";
    static bool decode(const Json& value, std::vector<FileToSave>& out);
};

// Where the user wants the files. Called on a worker thread; returns once the user has answered.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // The chosen path, or nothing when the user cancelled; an error when no dialog could be shown.
    virtual Result<std::optional<std::filesystem::path>> choose(const SaveLocationRequest& request) = 0;
};

// The window's dialog: asks the host attached last, and waits for its answer.
class HostSaveDialog final : public SaveDialog {
public:
    void attach(WebViewHost* host);
    Result<std::optional<std::filesystem::path>> choose(const SaveLocationRequest& request) override;

private:
    std::mutex mutex_;
    WebViewHost* host_ = nullptr;
};

// The whole command: checks every name and decodes every file, asks the user where, writes. Answers
// {"saved": N}, or null when the user cancelled.
Result<Json> save_files(const std::vector<FileToSave>& files, SaveDialog& dialog);

// The commands only the window has: `save_files`, through `dialog` (which outlives the table).
void register_window_commands(CommandTable& table, SaveDialog& dialog);

}  // namespace corvane
