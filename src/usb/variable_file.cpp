/*
 * Reads and writes calculator variable files as laid out in the header's map: a file is the
 * signature, a fixed comment field, a 16-bit section length, a run of variable entries and a
 * 16-bit checksum of that section. read_variable_file checks the file as a whole (signature,
 * length, checksum), then walks the entries one after another, failing with a sentence on the
 * first inconsistency. write_variable_file builds the same layout in reverse, always using the
 * long 13-byte entry header. The data spans that the reader returns point into the caller's bytes,
 * so those bytes must outlive the entries.
 */
#include "usb/variable_file.h"

#include <algorithm>

#include "common/bytes.h"

namespace corvane::usb {
namespace {

constexpr std::uint8_t kSignatureTail[3] = {0x1A, 0x0A, 0x00};
constexpr std::size_t kCommentOffset = 11;
constexpr std::size_t kCommentLength = 42;
constexpr std::size_t kSectionLengthOffset = 53;
constexpr std::size_t kSectionOffset = 55;
constexpr std::size_t kChecksumLength = 2;
constexpr std::size_t kNameLength = 8;
constexpr std::uint16_t kShortEntryHeader = 11;  // without version and flags
constexpr std::uint16_t kLongEntryHeader = 13;
constexpr std::uint8_t kArchivedFlag = 0x80;
constexpr std::size_t kMaxLength = 0xFFFF;

void append_le16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The sum wraps at 16 bits: for example, 300 bytes of 0xFF add up to 76500, which is stored as
// 76500 - 65536 = 10964.
std::uint16_t sum16(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

}  // namespace

bool is_variable_file(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kVariableFileSignature.size() &&
           std::equal(kVariableFileSignature.begin(), kVariableFileSignature.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

Result<std::vector<VariableEntry>> read_variable_file(std::span<const std::uint8_t> bytes) {
    if (!is_variable_file(bytes)) return fail("it does not start with the signature of a calculator file.");
    // With no section at all, the file needs 55 header bytes plus the 2-byte checksum, so at least
    // 57 bytes.
    if (bytes.size() < kSectionOffset + kChecksumLength) return fail("it is too short to hold a variable.");
    const auto section = bytes.subspan(kSectionOffset, bytes.size() - kSectionOffset - kChecksumLength);
    // The length field holds 16 bits: a larger group file keeps only the low ones.
    if (read_le16(bytes, kSectionLengthOffset) != (section.size() & kMaxLength))
        return fail("its data section's length does not match the file's size.");
    if (read_le16(bytes, bytes.size() - kChecksumLength) != sum16(section))
        return fail("its checksum does not match its contents.");
    // An empty section passes the length and checksum checks above (length 0, sum 0), so it is
    // refused here.
    if (section.empty()) return fail("it holds no variable.");

    std::vector<VariableEntry> entries;
    for (std::size_t at = 0; at < section.size();) {
        // Reads the header length and the first data length at at and at+2, so 4 bytes must remain
        // before either is read.
        if (section.size() - at < 4) return fail("a variable's entry runs past the end of the file.");
        const std::uint16_t header_length = read_le16(section, at);
        if (header_length != kShortEntryHeader && header_length != kLongEntryHeader)
            return fail("a variable's entry header has an unknown length (" + std::to_string(header_length) + ").");
        // The header length counts from the data length to the name or flags; the second data length follows.
        const std::size_t data_at = at + 2 + header_length + 2;
        // data_at lies past the name, version and flags (at+15 or at+17), so this check also
        // covers every byte read from the entry below.
        if (data_at > section.size()) return fail("a variable's entry runs past the end of the file.");
        const std::uint16_t length = read_le16(section, at + 2);
        if (read_le16(section, at + 2 + header_length) != length)
            return fail("a variable's two length fields differ.");
        if (section.size() - data_at < length) return fail("a variable's entry runs past the end of the file.");

        VariableEntry entry;
        // Offsets inside an entry: type at at+4, name at at+5 to at+12, and, in the long header
        // only, version at at+13 and flags at at+14.
        entry.type = section[at + 4];
        auto name = section.subspan(at + 5, kNameLength);
        // A token may hold a zero byte (AA 00 is Str1): the field is kept whole, padding and all.
        entry.file_name.assign(name.begin(), name.end());
        if (name[0] == 0) return fail("a variable has no name.");
        if (header_length == kLongEntryHeader) {
            entry.version = section[at + 13];
            entry.archived = (section[at + 14] & kArchivedFlag) != 0;
        }
        entry.data = section.subspan(data_at, length);
        entries.push_back(std::move(entry));
        // The loop ends only when the last entry finishes exactly at the section's end; otherwise
        // one of the bounds checks above fails.
        at = data_at + length;
    }
    return entries;
}

Result<std::vector<std::uint8_t>> write_variable_file(std::span<const VariableEntry> entries, std::string_view comment) {
    std::vector<std::uint8_t> section;
    for (const VariableEntry& e : entries) {
        if (e.data.size() > kMaxLength) return fail("the variable is too large for a calculator file");
        // Each entry costs 17 bytes plus its data: with 3 data bytes, 2+2+1+8+1+1+2+3 = 20.
        append_le16(section, kLongEntryHeader);
        append_le16(section, e.data.size());
        section.push_back(e.type);
        // Names longer than 8 bytes are cut to 8, and shorter ones are padded with zero bytes.
        for (std::size_t i = 0; i < kNameLength; ++i) section.push_back(i < e.file_name.size() ? e.file_name[i] : 0);
        section.push_back(e.version);
        section.push_back(e.archived ? kArchivedFlag : 0);
        append_le16(section, e.data.size());
        section.insert(section.end(), e.data.begin(), e.data.end());
    }
    // Unlike the reader, which accepts a section longer than 16 bits by comparing only the low
    // bits, the writer refuses it.
    if (section.size() > kMaxLength) return fail("the variables are too large for one calculator file");

    std::vector<std::uint8_t> file(kVariableFileSignature.begin(), kVariableFileSignature.end());
    file.insert(file.end(), std::begin(kSignatureTail), std::end(kSignatureTail));
    for (std::size_t i = 0; i < kCommentLength; ++i)
        file.push_back(i < comment.size() ? static_cast<std::uint8_t>(comment[i]) : 0);
    append_le16(file, section.size());
    file.insert(file.end(), section.begin(), section.end());
    append_le16(file, sum16(section));
    return file;
}

}  // namespace corvane::usb
