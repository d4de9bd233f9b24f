#include "demo/demo_apps.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>


namespace corvane::demo {
namespace {

constexpr std::string_view kSignature = "**TI83F*";
constexpr std::uint8_t kSignatureTail[] = {0x1A, 0x0A, 0x00};
constexpr std::size_t kCommentOffset = 11;  // 42 bytes, zero-padded
constexpr std::string_view kComment = "Corvane demo app";
constexpr std::size_t kDataOffset = 55;     // the first entry, after the data section's length
constexpr std::uint16_t kEntryHeaderLength = 13;  // with the version and flag bytes
constexpr std::uint8_t kAppVarType = 0x15;
constexpr std::uint8_t kArchived = 0x80;

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> appvar_file(std::string_view name, std::span<const std::uint8_t> payload) {
    if (name.empty() || name.size() > 8) throw std::invalid_argument("an AppVar name has 1 to 8 characters");
    // The layout: signature, comment, the data section's length; the entry (header length, the
    // variable's length, type, name, version, flags, the length again, then the variable: its own
    // length and its bytes); the checksum of the data section.
    const std::size_t variable_length = 2 + payload.size();
    const std::size_t data_length = 17 + variable_length;
    std::vector<std::uint8_t> file(kDataOffset + data_length + 2, 0);
    auto put_le16 = [&](std::size_t at, std::size_t value) {
        file[at] = static_cast<std::uint8_t>(value & 0xFF);
        file[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < kSignature.size(); ++i) file[i] = static_cast<std::uint8_t>(kSignature[i]);
    for (std::size_t i = 0; i < std::size(kSignatureTail); ++i) file[kSignature.size() + i] = kSignatureTail[i];
    for (std::size_t i = 0; i < kComment.size(); ++i) file[kCommentOffset + i] = static_cast<std::uint8_t>(kComment[i]);
    put_le16(kDataOffset - 2, data_length);
    put_le16(kDataOffset, kEntryHeaderLength);
    put_le16(kDataOffset + 2, variable_length);
    file[kDataOffset + 4] = kAppVarType;
    for (std::size_t i = 0; i < name.size(); ++i) file[kDataOffset + 5 + i] = static_cast<std::uint8_t>(name[i]);
    file[kDataOffset + 13] = 0x00;  // version
    file[kDataOffset + 14] = kArchived;
    put_le16(kDataOffset + 15, variable_length);
    put_le16(kDataOffset + 17, payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) file[kDataOffset + 19 + i] = payload[i];
    std::uint32_t sum = 0;
    for (std::size_t i = kDataOffset; i < kDataOffset + data_length; ++i) sum += file[i];
    put_le16(kDataOffset + data_length, sum & 0xFFFF);
    return file;
}

std::vector<DemoApp> demo_apps() {
    auto app = [](std::string id, std::string_view name, std::string_view text) {
        const auto payload = text_bytes(text);
        return DemoApp{std::move(id), {standin::AppFile{std::string(name), appvar_file(name, payload)}}};
    };
    return {
        app("quillbox", "QUILLBOX", "QuillBox for the Corvane demo: a note for the simulated calculator.\n"),
        app("lumenpad", "LUMENPAD", "LumenPad for the Corvane demo: a sketch pad's settings, made up.\n"),
    };
}

}  // namespace corvane::demo
