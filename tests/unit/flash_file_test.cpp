// Flash application files (.8ek): read and checked, written byte for byte, and what a damaged one says.

#include <gtest/gtest.h>

#include "unit/calculator_file.h"
#include "unit/test_support.h"
#include "usb/flash_file.h"
#include "usb/send_variable.h"

namespace corvane::usb {
namespace {

using testing::bytes;

// Builds a Flash file around `data` with the shared test helper. With the defaults it gives
// exactly the bytes write_flash_file makes for the same name and data, as the byte-for-byte test
// checks. Each damaged case therefore differs from a good file by the one value it sets.
std::vector<std::uint8_t> tifl(std::string_view name, const std::vector<std::uint8_t>& data, std::uint8_t data_type = 0x24,
                               std::uint32_t claimed = 0xFFFFFFFF) {
    return testing::flash_file(name, data, data_type, claimed);
}

// Thirteen bytes of application data. The length cases are derived from its size: 14 claims one
// byte past the end, 12 one byte short of what the file holds.
const std::vector<std::uint8_t> kData = bytes("81 0F 00 00 00 04 81 45 43 41 42 52 49");

TEST(FlashFile, ReadsAnApplicationAndRefusesDamagedOnes) {
    const auto good = tifl("CABRI", kData);
    auto app = read_flash_file(good);
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->name, "CABRI");
    EXPECT_TRUE(std::ranges::equal(app->data, kData));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string reason;
    };
    // Each of these copies the good file and changes a single header byte, so the reader must
    // reject it on that byte alone.
    auto other_device = good;
    other_device[73] = 0x0A;  // a TI-84 Plus application, in Intel hex
    auto long_name = good;
    long_name[16] = 9;
    // Each case pairs a file with the exact sentence the reader gives for it. Seventy-seven bytes
    // of a good file are too few for a header. A length near 4 GB gets the same reason as one byte
    // too many.
    const Case cases[] = {
        {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 77),
         "it is shorter than a Flash file's header."},
        {"an operating system", tifl("CABRI", kData, 0x23), "it does not hold an application."},
        {"for another calculator", other_device, "it is not an application for the TI-84 Plus CE."},
        {"a name longer than its field", long_name, "its application name is not valid."},
        {"a name that is no text", tifl(std::string_view("\x01\x02", 2), kData), "its application name is not valid."},
        {"data one byte past the end", tifl("CABRI", kData, 0x24, static_cast<std::uint32_t>(kData.size() + 1)),
         "its data runs past the end of the file."},
        {"a length claiming 4 GB", tifl("CABRI", kData, 0x24, 0xFFFFFFFE), "its data runs past the end of the file."},
        {"more bytes than the header says", tifl("CABRI", kData, 0x24, static_cast<std::uint32_t>(kData.size() - 1)),
         "it holds more bytes than its header says."},
        {"no data", tifl("CABRI", {}), "its application is empty."},
    };
    // Every case must fail with its own sentence, not just any error; the case name tags each
    // failure.
    for (const Case& c : cases) {
        auto read = read_flash_file(c.file);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.reason) << c.what;
    }
    // A damaged file is refused by name before anything is sent.
    auto refused = variables_of_file("cabri.8ek", tifl("CABRI", kData, 0x23));
    // variables_of_file puts the file name it was given, and "is not a valid calculator file",
    // before the reader's reason.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cabri.8ek is not a valid calculator file: it does not hold an application.");
}

TEST(FlashFile, AnApplicationIsSentArchivedUnderItsOwnName) {
    const auto file = tifl("CABRI", kData);
    // The file is called "whatever.8ek", so the variable's name can only come from inside the
    // file. The single variable is archived, with type 0x24 and the data unchanged.
    auto variables = variables_of_file("whatever.8ek", file);
    ASSERT_TRUE(variables) << variables.error();
    ASSERT_EQ(variables->size(), 1u);
    const Variable& v = variables->front();
    EXPECT_EQ(v.name, "CABRI");
    EXPECT_EQ(v.type, 0x24);
    EXPECT_TRUE(v.archived);
    EXPECT_TRUE(std::ranges::equal(v.data, kData));
}

TEST(FlashFile, TheWrittenFileByteForByte) {
    auto file = write_flash_file("CABRI", kData);
    ASSERT_TRUE(file) << file.error();
    // The writer's output must equal the helper's bytes exactly, not merely read back the same.
    EXPECT_EQ(*file, tifl("CABRI", kData));
    // An empty name, a nine-character name and a name with a space are each refused, and so is
    // empty data.
    for (std::string_view bad : {std::string_view(""), std::string_view("NINECHARS"), std::string_view("A B")})
        EXPECT_FALSE(write_flash_file(bad, kData)) << bad;
    EXPECT_FALSE(write_flash_file("CABRI", {}));
}

}  // namespace
}  // namespace corvane::usb
