// The file store every save goes through (a file written whole or not at all, never over a name it
// chose itself), the safe names it is given, paths made from our UTF-8 text and shown as it, and the
// system's folders: on each system against its real file system.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "common/file_paths.h"
#include "common/file_store.h"
#include "common/system_folders.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the system's temporary folder, with letters outside ASCII in its
// name (as a user's "Sicherungen-Übung" would have), removed at the end.
class Folder {
public:
    Folder() {
        auto temporary = temporary_folder();
        if (!temporary) throw std::runtime_error(temporary.error());
        std::random_device random;
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            fs::path candidate = *temporary / path_from_utf8("corvane-store-\u00dcbung-\u65e5\u672c-" + std::to_string(random()));
            if (fs::create_directory(candidate)) path_ = candidate;
        }
        if (path_.empty()) throw std::runtime_error("no free name for a temporary folder");
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Every name in it as UTF-8, sorted: a temporary file left behind shows here.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.insert(utf8_of(entry.path().filename()));
        return out;
    }

private:
    fs::path path_;
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SafeFileName, KeepsOrdinaryNamesAndMakesEveryOtherOneHarmless) {
    struct Case {
        std::string given;
        std::string safe;
    };
    const Case cases[] = {
        {"Str1.8xs", "Str1.8xs"},
        {"L\u2081.8xl", "L\u2081.8xl"},
        {"[A].8xm", "[A].8xm"},
        {"TI-84 screenshot 2026-03-02 09.00.01.png", "TI-84 screenshot 2026-03-02 09.00.01.png"},
        // separators of any system, and no way up and out
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a/b\\c.8xp", "a_b_c.8xp"},
        {"/etc/cron.d/job", "_etc_cron.d_job"},
        {"C:Prog*?\"<>|.8xp", "C_Prog______.8xp"},
        // nothing hidden, no "." or "..", nothing left empty; the extension stays
        {".8xp", "file.8xp"},
        {"..secret.txt", "secret.txt"},
        {".", "file"},
        {"..", "file"},
        {"", "file"},
        {"   ", "file"},
        {"name. ", "name"},
        {"  spaced  .8xv", "spaced.8xv"},
        // control characters, direction overrides ("invoice<RLO>gpj.exe" shows as "invoiceexe.jpg")
        {"Str\n1\x01.8xs", "Str_1_.8xs"},
        {"A\x7f\xc2\x85.8xs", "A__.8xs"},
        {"invoice\u202egpj.exe", "invoice_gpj.exe"},
        // bytes that are not UTF-8, an overlong "/" included
        {"A\xff\xc3.8xs", "A__.8xs"},
        {"x\xc0\xafy.8xs", "x__y.8xs"},
        // an "extension" that is not one stays part of the name
        {"x.abcdefghijklmnopq", "x.abcdefghijklmnopq"},
        {"notes.tar.gz", "notes.tar.gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.given), c.safe) << ::testing::PrintToString(c.given);
}

TEST(SafeFileName, LongNamesAreCutBetweenCharactersAndKeepTheirExtension) {
    EXPECT_EQ(safe_file_name(std::string(300, 'a') + ".8xs"), std::string(kMaxStemBytes, 'a') + ".8xs");
    std::string subscripts;
    for (int i = 0; i < 150; ++i) subscripts += "\u2081";  // three bytes each
    const std::string safe = safe_file_name(subscripts + ".png");
    EXPECT_EQ(safe.size(), 66 * 3 + 4u);
    EXPECT_TRUE(safe.ends_with("\u2081.png"));
    // cut after a space or a dot, the end is trimmed again
    EXPECT_EQ(safe_file_name(std::string(kMaxStemBytes - 1, 'b') + " c.png"), std::string(kMaxStemBytes - 1, 'b') + ".png");
}

TEST(NumberedFileName, CountsBeforeTheExtension) {
    EXPECT_EQ(numbered_file_name("Str1.8xs", 1), "Str1.8xs");
    EXPECT_EQ(numbered_file_name("Str1.8xs", 2), "Str1 (2).8xs");
    EXPECT_EQ(numbered_file_name("notes.tar.gz", 10), "notes.tar (10).gz");
    EXPECT_EQ(numbered_file_name("file", 3), "file (3)");
}

TEST(FilePaths, OurTextIsThePathsNameBothWays) {
    for (const std::string name : {"Str1.8xs", "L\u2081.8xl", "Sicherung \u00fc\u00f6\u00e4", "\u65e5\u672c.png"}) {
        const fs::path path = path_from_utf8(name);
        EXPECT_EQ(utf8_of(path), name);
        EXPECT_EQ(utf8_of(path.filename()), name);
    }
    EXPECT_EQ(utf8_of(path_from_utf8("saved/L\u2081.8xl").filename()), "L\u2081.8xl");
}

TEST(FileStore, AFileWrittenNewIsThereWholeAndNothingElseIs) {
    Folder folder;
    // Bytes that a text mode would change on some system: line feeds, a CR LF, a Ctrl-Z, a NUL.
    const std::string contents("**TI83F*\x1a\x0a\r\n\x00\xff", 15);
    const fs::path path = folder.path() / path_from_utf8("L\u2081.8xl");
    auto written = write_new_file(path, bytes_of(contents));
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(*written);
    EXPECT_EQ(read(path), contents);
    EXPECT_EQ(folder.names(), (std::set<std::string>{"L\u2081.8xl"}));
}

TEST(FileStore, ANameTakenIsNeverWrittenOverButNumbered) {
    Folder folder;
    const fs::path taken = folder.path() / "Str1.8xs";
    std::ofstream(taken, std::ios::binary) << "the user's";
    fs::create_directory(folder.path() / "Str1 (2).8xs");  // a folder of that name is a name taken too

    auto written = write_new_file(taken, bytes_of("new"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(*written);
    EXPECT_EQ(read(taken), "the user's");

    auto numbered = write_into_folder(folder.path(), "Str1.8xs", bytes_of("new"));
    ASSERT_TRUE(numbered) << numbered.error();
    EXPECT_EQ(utf8_of(numbered->filename()), "Str1 (3).8xs");
    EXPECT_EQ(read(*numbered), "new");
    EXPECT_EQ(read(taken), "the user's");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"Str1 (2).8xs", "Str1 (3).8xs", "Str1.8xs"}));
}

TEST(FileStore, AFileTheUserNamedIsReplacedWhole) {
    Folder folder;
    const fs::path path = folder.path() / path_from_utf8("\u00dcbung.8xp");
    std::ofstream(path, std::ios::binary) << "an older and longer file";
    auto written = write_file_replacing(path, bytes_of("new"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"\u00dcbung.8xp"}));
}

TEST(FileStore, FailuresAreTheSystemsWordsAndLeaveNothing) {
    Folder folder;
    const fs::path missing = folder.path() / "no such folder";
    auto fresh = write_new_file(missing / "A.8xp", bytes_of("a"));
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(fresh.error().empty());
    auto replacing = write_file_replacing(missing / "A.8xp", bytes_of("a"));
    ASSERT_FALSE(replacing);
    EXPECT_FALSE(replacing.error().empty());
    auto numbered = write_into_folder(missing, "A.8xp", bytes_of("a"));
    ASSERT_FALSE(numbered);

    // A folder where the file should be: it is not replaced, and no temporary file stays behind.
    fs::create_directory(folder.path() / "A.8xp");
    EXPECT_FALSE(write_file_replacing(folder.path() / "A.8xp", bytes_of("a")));
    EXPECT_EQ(folder.names(), (std::set<std::string>{"A.8xp"}));
}

TEST(SystemFolders, AreFoldersOfTheSystemsOwn) {
    auto temporary = temporary_folder();
    ASSERT_TRUE(temporary) << temporary.error();
    EXPECT_TRUE(temporary->is_absolute()) << utf8_of(*temporary);
    EXPECT_TRUE(fs::is_directory(*temporary)) << utf8_of(*temporary);
    auto data = user_data_folder();
    ASSERT_TRUE(data) << data.error();
    EXPECT_TRUE(data->is_absolute()) << utf8_of(*data);
}

}  // namespace
}  // namespace corvane
