#include <gtest/gtest.h>

#include "unit/calculator_file.h"
#include "unit/test_support.h"
#include "usb/send_variable.h"
#include "usb/variable_file.h"
#include "usb/variable_name.h"

namespace corvane::usb {
namespace {

using testing::bytes;

std::vector<std::uint8_t> text(std::string_view t) { return {t.begin(), t.end()}; }

std::vector<std::uint8_t> file_with_section(const std::vector<std::uint8_t>& section) {
    return testing::ti83f_file_with_section(section);
}

// A program "AB" of 3 bytes with a 13-byte entry header, archived, version 5.
const char* kProgramEntry = "0D 00 03 00 05 41 42 00 00 00 00 00 00 05 80 03 00 11 22 33";
// A real "A" (9 bytes) with the short 11-byte header of older files.
const char* kRealEntry = "0B 00 09 00 00 41 00 00 00 00 00 00 00 09 00 00 80 10 00 00 00 00 00 00";

TEST(VariableFile, ReadsEntries) {
    auto one = file_with_section(bytes(kProgramEntry));
    auto entries = read_variable_file(one);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    const VariableEntry& e = entries->front();
    EXPECT_EQ(e.type, 0x05);
    EXPECT_EQ(e.file_name, bytes("41 42 00 00 00 00 00 00"));  // the whole field
    EXPECT_EQ(e.version, 5);
    EXPECT_TRUE(e.archived);
    EXPECT_EQ(std::vector<std::uint8_t>(e.data.begin(), e.data.end()), bytes("11 22 33"));

    auto section = bytes(kProgramEntry);
    auto real = bytes(kRealEntry);
    section.insert(section.end(), real.begin(), real.end());
    auto two = file_with_section(section);
    entries = read_variable_file(two);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].type, 0x00);
    EXPECT_EQ((*entries)[1].file_name, bytes("41 00 00 00 00 00 00 00"));
    EXPECT_FALSE((*entries)[1].archived);  // no flag byte in a short header
    EXPECT_EQ((*entries)[1].data.size(), 9u);
}

TEST(VariableFile, RefusesDamagedFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string reason;
    };
    auto good = file_with_section(bytes(kProgramEntry));
    auto wrong_checksum = good;
    wrong_checksum.back() ^= 0x01;
    auto truncated = good;
    truncated.resize(truncated.size() - 5);
    auto long_entry = bytes(kProgramEntry);
    long_entry[2] = long_entry[15] = 0x09;  // both lengths say 9 bytes; 3 follow
    auto differing = bytes(kProgramEntry);
    differing[15] = 0x04;
    auto no_name = bytes(kProgramEntry);
    no_name[5] = no_name[6] = 0x00;
    auto odd_header = bytes(kProgramEntry);
    odd_header[0] = 0x0C;
    const Case cases[] = {
        {"too short", std::vector<std::uint8_t>(good.begin(), good.begin() + 50), "it is too short to hold a variable."},
        {"wrong checksum", wrong_checksum, "its checksum does not match its contents."},
        {"cut off", truncated, "its data section's length does not match the file's size."},
        {"entry past the end", file_with_section(long_entry), "a variable's entry runs past the end of the file."},
        {"lengths differ", file_with_section(differing), "a variable's two length fields differ."},
        {"no name", file_with_section(no_name), "a variable has no name."},
        {"odd header length", file_with_section(odd_header), "a variable's entry header has an unknown length (12)."},
        {"empty data section", file_with_section({}), "it holds no variable."},
    };
    for (const Case& c : cases) {
        auto entries = read_variable_file(c.file);
        ASSERT_FALSE(entries) << c.what;
        EXPECT_EQ(entries.error(), c.reason) << c.what;
    }
}

TEST(VariableFile, WrittenFilesReadBack) {
    const auto data = bytes("01 02 03 04");
    const VariableEntry written[] = {{0x15, text("NOTES"), 0, true, data}, {0x04, {0xAA, 0x00}, 2, false, {}}};
    auto file = write_variable_file(written);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(std::equal(kVariableFileSignature.begin(), kVariableFileSignature.end(), file->begin()));
    auto read = read_variable_file(*file);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*read)[i].type, written[i].type);
        auto padded = written[i].file_name;
        padded.resize(8, 0);
        EXPECT_EQ((*read)[i].file_name, padded);
        EXPECT_EQ((*read)[i].version, written[i].version);
        EXPECT_EQ((*read)[i].archived, written[i].archived);
        EXPECT_TRUE(std::ranges::equal((*read)[i].data, written[i].data));
    }
    const std::vector<std::uint8_t> too_big(0x10000, 0);
    const VariableEntry huge{0x15, text("BIG"), 0, false, too_big};
    EXPECT_FALSE(write_variable_file(std::span(&huge, 1)));
}

// The 72 bytes before the data of a one-entry file, as other programs read them: signature, comment,
// the data section's length, then the entry's 13-byte header and its data length again.
TEST(VariableFile, TheWrittenHeaderByteForByte) {
    const auto data = bytes("01 02 03");
    const VariableEntry entry{0x15, text("NOTES"), 2, true, data};
    auto file = write_variable_file(std::span(&entry, 1));
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->size(), 72u + 3 + 2);
    const auto header = bytes(
        "2A 2A 54 49 38 33 46 2A 1A 0A 00"                                // **TI83F* 1A 0A 00
        "43 72 65 61 74 65 64 20 62 79 20 43 6F 72 76 61 6E 65"           // Created by Corvane
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // the comment's 42 bytes
        "14 00"                                                           // the data section: 20 bytes
        "0D 00  03 00  15  4E 4F 54 45 53 00 00 00  02  80  03 00");      // the entry's header
    EXPECT_EQ(std::vector<std::uint8_t>(file->begin(), file->begin() + 72), header);
    // The data, then the sum of the whole data section's bytes (header and data): 0x0239.
    EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 72, file->end()), bytes("01 02 03  39 02"));
}

// Every two-byte name the calculator gives its variables of fixed names, from its character set (the
// TI-83 Plus family's tokens), written out here by hand rather than from the program's table.
TEST(VariableName, EveryTokenOfTheCalculatorsCharacterSet) {
    struct Row {
        std::uint8_t first, second, type;
        const char* text;
    };
    const Row rows[] = {
        // Matrices [A] to [J].
        {0x5C, 0x00, 0x02, "[A]"}, {0x5C, 0x01, 0x02, "[B]"}, {0x5C, 0x02, 0x02, "[C]"}, {0x5C, 0x03, 0x02, "[D]"},
        {0x5C, 0x04, 0x02, "[E]"}, {0x5C, 0x05, 0x02, "[F]"}, {0x5C, 0x06, 0x02, "[G]"}, {0x5C, 0x07, 0x02, "[H]"},
        {0x5C, 0x08, 0x02, "[I]"}, {0x5C, 0x09, 0x02, "[J]"},
        // Lists L₁ to L₉ and L₀, and the list of identifiers.
        {0x5D, 0x00, 0x01, "L₁"}, {0x5D, 0x01, 0x01, "L₂"}, {0x5D, 0x02, 0x01, "L₃"}, {0x5D, 0x03, 0x01, "L₄"},
        {0x5D, 0x04, 0x01, "L₅"}, {0x5D, 0x05, 0x01, "L₆"}, {0x5D, 0x06, 0x01, "L₇"}, {0x5D, 0x07, 0x01, "L₈"},
        {0x5D, 0x08, 0x01, "L₉"}, {0x5D, 0x09, 0x01, "L₀"}, {0x5D, 0x40, 0x01, "IDList"},
        // Functions Y₁ to Y₉ and Y₀.
        {0x5E, 0x10, 0x03, "Y₁"}, {0x5E, 0x11, 0x03, "Y₂"}, {0x5E, 0x12, 0x03, "Y₃"}, {0x5E, 0x13, 0x03, "Y₄"},
        {0x5E, 0x14, 0x03, "Y₅"}, {0x5E, 0x15, 0x03, "Y₆"}, {0x5E, 0x16, 0x03, "Y₇"}, {0x5E, 0x17, 0x03, "Y₈"},
        {0x5E, 0x18, 0x03, "Y₉"}, {0x5E, 0x19, 0x03, "Y₀"},
        // Parametric pairs X₁ᴛ, Y₁ᴛ to X₆ᴛ, Y₆ᴛ (the small T is U+22BA).
        {0x5E, 0x20, 0x03, "X₁⊺"}, {0x5E, 0x21, 0x03, "Y₁⊺"}, {0x5E, 0x22, 0x03, "X₂⊺"}, {0x5E, 0x23, 0x03, "Y₂⊺"},
        {0x5E, 0x24, 0x03, "X₃⊺"}, {0x5E, 0x25, 0x03, "Y₃⊺"}, {0x5E, 0x26, 0x03, "X₄⊺"}, {0x5E, 0x27, 0x03, "Y₄⊺"},
        {0x5E, 0x28, 0x03, "X₅⊺"}, {0x5E, 0x29, 0x03, "Y₅⊺"}, {0x5E, 0x2A, 0x03, "X₆⊺"}, {0x5E, 0x2B, 0x03, "Y₆⊺"},
        // Polar functions r₁ to r₆, and the sequences u, v, w.
        {0x5E, 0x40, 0x03, "r₁"}, {0x5E, 0x41, 0x03, "r₂"}, {0x5E, 0x42, 0x03, "r₃"}, {0x5E, 0x43, 0x03, "r₄"},
        {0x5E, 0x44, 0x03, "r₅"}, {0x5E, 0x45, 0x03, "r₆"}, {0x5E, 0x80, 0x03, "u"}, {0x5E, 0x81, 0x03, "v"},
        {0x5E, 0x82, 0x03, "w"},
        // Pictures, graph databases, strings and the CE's images: 1 to 9, then 0.
        {0x60, 0x00, 0x07, "Pic1"}, {0x60, 0x01, 0x07, "Pic2"}, {0x60, 0x02, 0x07, "Pic3"}, {0x60, 0x03, 0x07, "Pic4"},
        {0x60, 0x04, 0x07, "Pic5"}, {0x60, 0x05, 0x07, "Pic6"}, {0x60, 0x06, 0x07, "Pic7"}, {0x60, 0x07, 0x07, "Pic8"},
        {0x60, 0x08, 0x07, "Pic9"}, {0x60, 0x09, 0x07, "Pic0"},
        {0x61, 0x00, 0x08, "GDB1"}, {0x61, 0x01, 0x08, "GDB2"}, {0x61, 0x02, 0x08, "GDB3"}, {0x61, 0x03, 0x08, "GDB4"},
        {0x61, 0x04, 0x08, "GDB5"}, {0x61, 0x05, 0x08, "GDB6"}, {0x61, 0x06, 0x08, "GDB7"}, {0x61, 0x07, 0x08, "GDB8"},
        {0x61, 0x08, 0x08, "GDB9"}, {0x61, 0x09, 0x08, "GDB0"},
        {0xAA, 0x00, 0x04, "Str1"}, {0xAA, 0x01, 0x04, "Str2"}, {0xAA, 0x02, 0x04, "Str3"}, {0xAA, 0x03, 0x04, "Str4"},
        {0xAA, 0x04, 0x04, "Str5"}, {0xAA, 0x05, 0x04, "Str6"}, {0xAA, 0x06, 0x04, "Str7"}, {0xAA, 0x07, 0x04, "Str8"},
        {0xAA, 0x08, 0x04, "Str9"}, {0xAA, 0x09, 0x04, "Str0"},
        {0x3C, 0x00, 0x1A, "Image1"}, {0x3C, 0x01, 0x1A, "Image2"}, {0x3C, 0x02, 0x1A, "Image3"},
        {0x3C, 0x03, 0x1A, "Image4"}, {0x3C, 0x04, 0x1A, "Image5"}, {0x3C, 0x05, 0x1A, "Image6"},
        {0x3C, 0x06, 0x1A, "Image7"}, {0x3C, 0x07, 0x1A, "Image8"}, {0x3C, 0x08, 0x1A, "Image9"},
        {0x3C, 0x09, 0x1A, "Image0"},
    };
    for (const Row& r : rows) {
        const std::vector<std::uint8_t> field{r.first, r.second};
        EXPECT_EQ(calculator_name(field, r.type), r.text) << r.text;
        EXPECT_EQ(file_name_of(r.text, r.type), field) << r.text;
    }
    // The one-byte characters that are not themselves: θ, and the subscript digits of a list's name.
    EXPECT_EQ(calculator_name(std::vector<std::uint8_t>{'A', 0x5B}, 0x05), "Aθ");
    EXPECT_EQ(calculator_name(std::vector<std::uint8_t>{0x5D, 'L', 0x81, 0x80}, 0x01), "L₁₀");
}

TEST(VariableName, TokensAndText) {
    struct Case {
        std::vector<std::uint8_t> file_name;
        std::uint8_t type;
        std::string text;
    };
    const Case cases[] = {
        {text("PRGM1"), 0x05, "PRGM1"},
        {{0x41, 0x5B}, 0x05, "A\xCE\xB8"},                    // Aθ
        {{0xAA, 0x00}, 0x04, "Str1"},
        {{0xAA, 0x09}, 0x04, "Str0"},
        {{0x5D, 0x00}, 0x01, "L\xE2\x82\x81"},                // L₁
        {{0x5D, 0x05}, 0x01, "L\xE2\x82\x86"},                // L₆
        {{0x5D, 'A', 'B', 'C'}, 0x01, "ABC"},                  // a list of the user's own
        {{0x5C, 0x00}, 0x02, "[A]"},
        {{0x5C, 0x09}, 0x02, "[J]"},
        {{0x5E, 0x10}, 0x03, "Y\xE2\x82\x81"},                // Y₁
        {{0x5E, 0x19}, 0x03, "Y\xE2\x82\x80"},                // Y₀
        {{0x5E, 0x21}, 0x03, "Y\xE2\x82\x81\xE2\x8A\xBA"},    // Y₁ of the parametric pairs
        {{0x5E, 0x40}, 0x03, "r\xE2\x82\x81"},
        {{0x5E, 0x80}, 0x03, "u"},
        {{0x60, 0x00}, 0x07, "Pic1"},
        {{0x61, 0x01}, 0x08, "GDB2"},
        {{0x3C, 0x00}, 0x1A, "Image1"},
        {{0x0F}, 0x0F, "Window"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calculator_name(c.file_name, c.type), c.text) << c.text;
        EXPECT_EQ(file_name_of(c.text, c.type), c.file_name == std::vector<std::uint8_t>{0x0F} ? text("Window") : c.file_name)
            << c.text;
    }
    // An image token is a picture's letters for any other type.
    EXPECT_EQ(calculator_name(std::vector<std::uint8_t>{0x3C, 0x00}, 0x05), "<");
    EXPECT_EQ(calculator_name(text("ABCDEFGHIJ"), 0x05), "ABCDEFGH");  // the field holds 8 bytes
}

TEST(VariablesOfFile, RecognisedAndOtherBytes) {
    auto file = file_with_section(bytes(kProgramEntry));
    auto variables = variables_of_file("game.8xp", file);
    ASSERT_TRUE(variables) << variables.error();
    ASSERT_EQ(variables->size(), 1u);
    EXPECT_EQ((*variables)[0].name, "AB");
    EXPECT_EQ((*variables)[0].type, 0x05);
    EXPECT_TRUE((*variables)[0].archived);
    EXPECT_EQ((*variables)[0].version, 5);
    EXPECT_EQ((*variables)[0].data.size(), 3u);

    const auto other = text("just some notes");
    variables = variables_of_file("NOTES-2024", other);
    ASSERT_TRUE(variables);
    EXPECT_EQ((*variables)[0].name, "NOTES-20");
    EXPECT_EQ((*variables)[0].type, 0x05);
    EXPECT_FALSE((*variables)[0].archived);
    EXPECT_EQ((*variables)[0].data.size(), other.size());

    file.back() ^= 0xFF;
    variables = variables_of_file("game.8xp", file);
    ASSERT_FALSE(variables);
    EXPECT_EQ(variables.error(), "game.8xp is not a valid calculator file: its checksum does not match its contents.");
}

}  // namespace
}  // namespace corvane::usb
