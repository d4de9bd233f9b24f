// Our Flash files against the TI file library packaged in Debian (libtifiles2): what we write it reads as
// the same application, and what it writes we read as the same.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define restrict __restrict
#include <tilp2/tifiles.h>
#undef restrict

#include "usb/flash_file.h"

namespace corvane::usb {
namespace {

namespace fs = std::filesystem;

struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "corvane-tifl-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// An application's data part: its own header (the 81 0F length field, then the name in field 81 4n, which
// the library takes the file's name from), then its code.
std::vector<std::uint8_t> application_data(std::string_view name) {
    std::vector<std::uint8_t> data{0x81, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x81, static_cast<std::uint8_t>(0x40 + name.size())};
    for (char c : name) data.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>(i * 13 + 7));
    return data;
}

TEST(FlashFileAndTheTiFileLibrary, EachReadsWhatTheOtherWrote) {
    tifiles_library_init();
    TemporaryFolder folder;
    const auto data = application_data("CABRI");

    // Ours, read by the library.
    auto ours = write_flash_file("CABRI", data);
    ASSERT_TRUE(ours) << ours.error();
    const fs::path written = folder.path / "CABRI.8ek";
    std::ofstream(written, std::ios::binary).write(reinterpret_cast<const char*>(ours->data()),
                                                   static_cast<std::streamsize>(ours->size()));
    FlashContent* read = tifiles_content_create_flash(CALC_TI84PCE_USB);
    ASSERT_EQ(tifiles_file_read_flash(written.c_str(), read), 0);
    EXPECT_STREQ(read->name, "CABRI");
    EXPECT_EQ(read->data_type, 0x24);
    EXPECT_EQ(read->hw_id, 0x13);
    ASSERT_EQ(read->data_length, data.size());
    EXPECT_EQ(std::memcmp(read->data_part, data.data(), data.size()), 0);
    tifiles_content_delete_flash(read);

    // The library's, read by us.
    const auto geometry = application_data("GEOMETRY");
    FlashContent* made = tifiles_content_create_flash(CALC_TI84PCE_USB);
    made->revision_major = 1;
    made->revision_minor = 1;
    made->object_type = 0x88;
    std::strcpy(made->name, "GEOMETRY");
    made->device_type = 0x73;
    made->data_type = 0x24;
    made->hw_id = 0x13;
    made->data_length = static_cast<std::uint32_t>(geometry.size());
    made->data_part = static_cast<std::uint8_t*>(tifiles_ve_alloc_data(geometry.size()));
    std::memcpy(made->data_part, geometry.data(), geometry.size());
    const fs::path theirs = folder.path / "GEOMETRY.8ek";
    ASSERT_EQ(tifiles_file_write_flash(theirs.c_str(), made), 0);
    tifiles_content_delete_flash(made);
    std::ifstream in(theirs, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto app = read_flash_file(bytes);
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->name, "GEOMETRY");
    EXPECT_TRUE(std::ranges::equal(app->data, geometry));
    tifiles_library_exit();
}

}  // namespace
}  // namespace corvane::usb
