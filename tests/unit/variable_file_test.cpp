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
