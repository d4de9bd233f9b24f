#include "common/file_names.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/utf8.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxExtensionLength = 16;

bool refused_in_names(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // control characters
    if (changes_text_layout(c)) return true;
    // Separators of this system and of others, and what other systems refuse in names.
    return std::u32string_view(U"/\\:*?\"<>|").find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name split at its extension's dot: ("Str1", "8xs"); the extension is 1 to 16 ASCII letters and
// digits, else there is none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionLength ||
        !std::all_of(extension.begin(), extension.end(), is_ascii_alphanumeric))
        return {name, {}};
    return {name.substr(0, dot), extension};
}

// Without white space and dots at either end.
std::string_view trimmed(std::string_view text) {
    for (;;) {
        std::string_view before = text;
        text = trim_unicode_whitespace(text);
        while (!text.empty() && text.front() == '.') text.remove_prefix(1);
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
        if (text == before) return text;
    }
}

// At most `limit` bytes of valid UTF-8 `text`, cut between characters.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Names Windows keeps for its devices whatever follows their first dot ("NUL.8xp" is the null device
// there, and what is written to it is gone): no file of the user's is given one, on any system, so that
// a folder of them copies to Windows whole.
bool names_a_device(std::string_view head) {
    std::string upper(head);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

std::string joined(std::string_view stem, std::string_view extension) {
    std::string name(stem);
    if (!extension.empty()) name.append(".").append(extension);
    return name;
}

}  // namespace

std::string harmless_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        // A byte that does not start a well-formed character is replaced alone.
        std::optional<Utf8Character> c = decode_utf8_at(name, i);
        append_utf8(out, c && !refused_in_names(c->code_point) ? c->code_point : std::uint32_t{'_'});
        i += c ? c->length : 1;
    }
    return out;
}

std::string safe_file_name(std::string_view name) {
    const std::string clean = harmless_name(name);
    auto [stem, extension] = split_extension(clean);
    std::string_view kept = trimmed(cut(trimmed(stem), kMaxStemBytes));
    std::string safe = joined(kept.empty() ? "file" : kept, extension);
    const std::size_t head = std::min(safe.find('.'), safe.size());
    if (names_a_device(std::string_view(safe).substr(0, head))) safe.insert(head, "_");
    return safe;
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    auto [stem, extension] = split_extension(name);
    return joined(std::string(stem) + " (" + std::to_string(n) + ")", extension);
}

}  // namespace corvane
