#pragma once

// Calculator variable files ("**TI83F*") put together byte by byte for tests, independently of the
// program's own reader and writer.

#include <cstdint>
#include <string>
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

}  // namespace corvane::testing
