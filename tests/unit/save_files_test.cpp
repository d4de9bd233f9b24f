// save_files without a display: the names the page sends made safe, the files checked before the user
// is asked, one file written where the user chose, several into a folder without replacing anything,
// the window's dialog seam, and the command as the table runs it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/base64.h"
#include "core/runtime.h"
#include "main/command_table.h"
#include "main/save_files.h"
#include "sim/simulated_calculator.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A unique folder under the system's temporary directory, removed with everything in it when the
// test ends.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "corvane-save-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so `pattern` holds the created path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Every name in it, sorted.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.insert(entry.path().filename().string());
        return out;
    }

private:
    fs::path path_;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of this statement, so the text is on disk before the
// next line runs.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Standard alphabet with padding, the form in which the tests post data, such as "QQ==" for "A".
std::string base64(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         Base64Alphabet::Standard, Base64Padding::Required);
}

FileToSave file(std::string name, std::string_view contents) { return {std::move(name), base64(contents)}; }

// A dialog that answers as told and remembers what it was asked.
struct ScriptedDialog : SaveDialog {
    // The default answer, an empty optional, is a cancel. An error Result stands for the dialog
    // itself failing.
    Result<std::optional<fs::path>> answer = std::optional<fs::path>();
    std::vector<SaveLocationRequest> asked;
    // Every request is recorded, and the scripted answer is returned whatever was asked.
    Result<std::optional<fs::path>> choose(const SaveLocationRequest& request) override {
        asked.push_back(request);
        return answer;
    }
};

TEST(SaveFiles, OneFileGoesWhereTheUserChoseAndReplacesWhatTheyConfirmed) {
    Folder folder;
    const fs::path target = folder.path() / "chosen name.8xs";
    write(target, "old contents");
    ScriptedDialog dialog;
    dialog.answer = std::optional<fs::path>(target);

    // With one file the dialog asks for a file. It suggests the page's name, and its title is
    // "Save " plus that name. The user already confirmed the existing target, so it is replaced.
    auto saved = save_files({file("Str1.8xs", "**TI83F* new")}, dialog);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->dump(), R"({"saved":1})");
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].kind, SaveLocationRequest::Kind::File);
    EXPECT_EQ(dialog.asked[0].suggested_name, "Str1.8xs");
    EXPECT_EQ(dialog.asked[0].title, "Save Str1.8xs");
    EXPECT_EQ(read(target), "**TI83F* new");
    EXPECT_EQ(folder.names(), std::set<std::string>{"chosen name.8xs"});  // no temporary file left
}

TEST(SaveFiles, TheDialogSuggestsTheSafeName) {
    ScriptedDialog dialog;
    // "../.bashrc" is suggested as "_.bashrc". The dialog answers cancel by default, so nothing is
    // written.
    auto saved = save_files({file("../.bashrc", "x")}, dialog);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, nullptr);  // cancelled
    EXPECT_EQ(dialog.asked.at(0).suggested_name, "_.bashrc");
}

TEST(SaveFiles, SeveralGoIntoTheChosenFolderBesideWhatIsThereNeverOverIt) {
    Folder folder;
    write(folder.path() / "Str1.8xs", "the user's own");
    fs::create_directory(folder.path() / "L1.8xl");  // a folder of that name counts as taken too
    ScriptedDialog dialog;
    dialog.answer = std::optional<fs::path>(folder.path());

    // Five files mean one folder dialog. A name already taken in the folder, by a file or a
    // directory or by an earlier file in this batch, gets " (2)", " (3)" and so on before its
    // extension. Str1.8xs exists, so "one" becomes Str1 (2).8xs. The L1.8xl directory pushes "two"
    // to L1 (2).8xl and "three" to L1 (3).8xl. "../outside.8xp" becomes _outside.8xp and
    // "/etc/passwd" becomes _etc_passwd.
    auto saved = save_files({file("Str1.8xs", "one"), file("L1.8xl", "two"), file("L1.8xl", "three"),
                             file("../outside.8xp", "four"), file("/etc/passwd", "five")},
                            dialog);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->dump(), R"({"saved":5})");
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].kind, SaveLocationRequest::Kind::Folder);
    EXPECT_EQ(dialog.asked[0].title, "Choose a Folder for 5 Files");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"Str1.8xs", "Str1 (2).8xs", "L1.8xl", "L1 (2).8xl",
                                                      "L1 (3).8xl", "_outside.8xp", "_etc_passwd"}));
    EXPECT_EQ(read(folder.path() / "Str1.8xs"), "the user's own");
    EXPECT_EQ(read(folder.path() / "Str1 (2).8xs"), "one");
    EXPECT_EQ(read(folder.path() / "L1 (2).8xl"), "two");
    EXPECT_EQ(read(folder.path() / "L1 (3).8xl"), "three");
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "outside.8xp"));
}

TEST(SaveFiles, RefusalsComeBeforeTheDialogAndFailuresNameTheFile) {
    Folder folder;
    ScriptedDialog dialog;
    dialog.answer = std::optional<fs::path>(folder.path());
    struct Case {
        std::vector<FileToSave> files;
        std::string error;
        bool asked;
    };
    // In the second case, "AA=A" has '=' at offset 2, and the error names the safe form of
    // "B\n.8xs". In the third, "QUJDRA" has six characters, a length the required padding does not
    // allow. A valid file before the bad one still writes nothing.
    const Case cases[] = {
        {{}, "There were no files to save.", false},
        {{file("A.8xs", "a"), {"B\n.8xs", "AA=A"}},
         "B_.8xs could not be saved: its data is not valid Base64 (invalid character '=' at offset 2).", false},
        {{{"C.8xs", "QUJD"}, {"D.8xs", "QUJDRA"}},
         "D.8xs could not be saved: its data is not valid Base64 (invalid input length).", false},
    };
    for (const Case& c : cases) {
        // Cleared each round, so `asked` shows only this case.
        dialog.asked.clear();
        auto saved = save_files(c.files, dialog);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(!dialog.asked.empty(), c.asked);
    }
    EXPECT_TRUE(folder.names().empty());

    // The dialog's own failure, and a place that cannot be written.
    dialog.answer = fail(std::string("No window is open to ask where to save the files."));
    EXPECT_EQ(save_files({file("A.8xs", "a")}, dialog).error(), "No window is open to ask where to save the files.");
    // The parent folder does not exist, so the error names the file and carries the system's text.
    dialog.answer = std::optional<fs::path>(folder.path() / "gone" / "A.8xs");
    EXPECT_EQ(save_files({file("A.8xs", "a")}, dialog).error(), "A.8xs could not be saved: No such file or directory.");
    // With two files and a missing folder, the first file's failure is the one reported.
    dialog.answer = std::optional<fs::path>(folder.path() / "gone");
    EXPECT_EQ(save_files({file("A.8xs", "a"), file("B.8xs", "b")}, dialog).error(),
              "A.8xs could not be saved: No such file or directory.");
}

TEST(SaveFiles, ACancelledDialogWritesNothing) {
    Folder folder;
    ScriptedDialog dialog;  // answers "cancelled"
    auto saved = save_files({file("A.8xs", "a"), file("B.8xs", "b")}, dialog);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, nullptr);
    EXPECT_TRUE(folder.names().empty());
}

// A window that answers the save dialog as told, or drops the request unanswered.
struct FakeHost : WebViewHost {
    // `chosen` is the answer to give; with `drop` set, `done` is never called.
    std::optional<std::string> chosen;
    bool drop = false;
    std::vector<SaveLocationRequest> asked;
    void emit(std::string_view, const Json&) noexcept override {}
    void run() override {}
    void quit() override {}
    void run_script_when_loaded(std::string, std::function<void(Result<Json>)>) override {}
    void snapshot(std::string, std::function<void(bool)>) override {}
    void choose_save_location(SaveLocationRequest request, std::function<void(std::optional<std::string>)> done) override {
        asked.push_back(request);
        if (drop) return;
        // From the loop's thread, as the real host answers.
        std::thread([done = std::move(done), chosen = chosen] { done(chosen); }).join();
    }
};

TEST(HostSaveDialog, AsksTheAttachedWindowAndWaitsForItsAnswer) {
    HostSaveDialog dialog;
    SaveLocationRequest request{SaveLocationRequest::Kind::File, "Save A.8xs", "A.8xs"};
    // With no window attached, choose fails instead of answering.
    EXPECT_EQ(dialog.choose(request).error(), "No window is open to ask where to save the files.");

    FakeHost host;
    dialog.attach(&host);
    host.chosen = "/home/ada/A.8xs";
    auto chosen = dialog.choose(request);
    // The Result must hold a value and the optional inside it must hold a path.
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ(**chosen, fs::path("/home/ada/A.8xs"));
    EXPECT_EQ(host.asked.at(0).suggested_name, "A.8xs");

    host.chosen.reset();
    chosen = dialog.choose(request);
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(*chosen);

    // A window that goes away without answering: the wait ends as a cancel.
    host.drop = true;
    chosen = dialog.choose(request);
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(*chosen);

    // Detaching brings back the failure seen before any window was attached.
    dialog.attach(nullptr);
    EXPECT_FALSE(dialog.choose(request));
}

struct NoEvents : EventSink {
    void emit(std::string_view, const Json&) noexcept override {}
};

// A dialog that waits until the test lets it answer.
struct HeldDialog : SaveDialog {
    // Each promise can be set only once. The second save_files must therefore be refused before it
    // reaches choose, or set_value would throw.
    std::promise<void> asked;
    std::promise<std::optional<fs::path>> answer;
    Result<std::optional<fs::path>> choose(const SaveLocationRequest&) override {
        asked.set_value();
        return answer.get_future().get();
    }
};

TEST(SaveFilesCommand, OnlyTheWindowHasItAndItTakesOneDialogAtATime) {
    sim::SimulatedBus bus;
    auth::AuthState auth;
    // Without a window's dialog, the built table has no save_files.
    EXPECT_FALSE(build_command_table({bus, auth}).contains("save_files"));  // the runner has no one to ask

    CommandTable table;
    HeldDialog dialog;
    register_window_commands(table, dialog);
    Runtime runtime;
    NoEvents events;
    CommandContext context{runtime, events};

    // Argument checks come before the dialog. A file object without "data_base64" is refused, and
    // so is a missing "files".
    EXPECT_EQ(table.call(context, "save_files", Json::parse(R"({"files": [{"file_name": "A.8xs"}]})")).error(),
              "Command save_files: argument \"files\" must be an array of objects with the strings \"file_name\" and "
              "\"data_base64\"");
    EXPECT_EQ(table.call(context, "save_files", Json::object()).error(), "Command save_files: missing argument \"files\"");

    const Json args = Json::parse(R"({"files": [{"file_name": "A.8xs", "data_base64": "QQ=="}]})");
    // The first save blocks inside the dialog on another thread. Waiting for `asked` makes sure it
    // holds the dialog before the second save is tried.
    auto first = std::async(std::launch::async, [&] { return table.call(context, "save_files", args); });
    dialog.asked.get_future().wait();
    EXPECT_EQ(table.call(context, "save_files", args).error(),
              "Another save is still waiting for its dialog. Finish it first.");
    // The first save then ends as a cancel, whose result is null.
    dialog.answer.set_value(std::nullopt);
    auto answered = first.get();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, nullptr);
}

}  // namespace
}  // namespace corvane
