#pragma once

// Calculator variable files ("**TI83F*") put together byte by byte for tests, independently of the
// program's own reader and writer.

#include <cstdint>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

struct FileEntry {
    std::uint8_t type = 0x05;
    std::vector<std::uint8_t> name;  // the name field's bytes (at most 8)
    std::vector<std::uint8_t> data;
    bool archived = false;
    std::uint8_t version = 0;
};

// A file around a data section: signature, comment, the section's length, the section, its checksum.
inline std::vector<std::uint8_t> ti83f_file_with_section(const std::vector<std::uint8_t>& section) {
    std::vector<std::uint8_t> file{'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0x00};
    file.resize(53, 0);
    file.push_back(static_cast<std::uint8_t>(section.size()));
    file.push_back(static_cast<std::uint8_t>(section.size() >> 8));
    file.insert(file.end(), section.begin(), section.end());
    unsigned sum = 0;
    for (std::uint8_t b : section) sum += b;
    file.push_back(static_cast<std::uint8_t>(sum));
    file.push_back(static_cast<std::uint8_t>(sum >> 8));
    return file;
}

// A file of entries with 13-byte headers (version and archived flag).
inline std::vector<std::uint8_t> ti83f_file(const std::vector<FileEntry>& entries) {
    std::vector<std::uint8_t> section;
    auto le16 = [&](std::size_t v) {
        section.push_back(static_cast<std::uint8_t>(v));
        section.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    for (const FileEntry& e : entries) {
        le16(13);
        le16(e.data.size());
        section.push_back(e.type);
        for (std::size_t i = 0; i < 8; ++i) section.push_back(i < e.name.size() ? e.name[i] : 0);
        section.push_back(e.version);
        section.push_back(e.archived ? 0x80 : 0x00);
        le16(e.data.size());
        section.insert(section.end(), e.data.begin(), e.data.end());
    }
    return ti83f_file_with_section(section);
}

// A Flash application file for the TI-84 Plus CE ("**TIFL**", .8ek) put together by hand: the header's
// fields at their offsets, then the data part. `claimed` replaces the data length the header states.
inline std::vector<std::uint8_t> flash_file(std::string_view name, const std::vector<std::uint8_t>& data,
                                            std::uint8_t data_type = 0x24, std::uint32_t claimed = 0xFFFFFFFF) {
    std::vector<std::uint8_t> file(78 + data.size(), 0);
    const std::string_view signature = "**TIFL**";
    std::copy(signature.begin(), signature.end(), file.begin());
    file[8] = 1;  // revision 1.1
    file[9] = 1;
    file[11] = 0x88;  // an application
    file[16] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), file.begin() + 17);
    file[48] = 0x73;  // the TI-83 Plus and TI-84 Plus family
    file[49] = data_type;
    file[73] = 0x13;  // the TI-84 Plus CE
    const std::uint32_t length = claimed == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : claimed;
    for (std::size_t i = 0; i < 4; ++i) file[74 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(data.begin(), data.end(), file.begin() + 78);
    return file;
}

}  // namespace corvane::testing
