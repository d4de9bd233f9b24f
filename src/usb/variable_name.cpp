#include "usb/variable_name.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/utf8.h"

namespace corvane::usb {
namespace {

constexpr std::size_t kNameFieldLength = 8;
constexpr std::uint8_t kListToken = 0x5D;
constexpr std::uint8_t kImageType = 0x1A;
constexpr std::uint8_t kRealListType = 0x01;
constexpr std::uint8_t kComplexListType = 0x0D;

// Variables whose name is fixed by their type: the calculator's window and table settings.
struct FixedName {
    std::uint8_t type;
    std::string_view text;
};
constexpr std::array<FixedName, 3> kFixedNames{{{0x0F, "Window"}, {0x10, "RclWindw"}, {0x11, "TblSet"}}};

// A two-byte token that names a variable. `only_type` limits it to one variable type (0: any).
struct Token {
    std::uint8_t first;
    std::uint8_t second;
    std::string text;
    std::uint8_t only_type = 0;
};

std::string subscript_digit(int digit) {
    // U+2080 + digit, as UTF-8: E2 82 80+digit.
    return std::string{'\xE2', '\x82', static_cast<char>(0x80 + digit)};
}

// The numbered families count 1 to 9 and then 0 (Str1 ... Str9, Str0).
int tenth_is_zero(int index) { return index == 9 ? 0 : index + 1; }

std::vector<Token> make_tokens() {
    std::vector<Token> t;
    auto add = [&](std::uint8_t a, std::uint8_t b, std::string text, std::uint8_t only_type = 0) {
        t.push_back(Token{a, b, std::move(text), only_type});
    };
    for (int i = 0; i < 10; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        const std::string n = std::to_string(tenth_is_zero(i));
        add(0x5C, b, std::string("[") + static_cast<char>('A' + i) + "]");     // matrices [A] ... [J]
        add(kListToken, b, "L" + subscript_digit(tenth_is_zero(i)));          // lists L₁ ... L₀
        add(0x5E, static_cast<std::uint8_t>(0x10 + i), "Y" + subscript_digit(tenth_is_zero(i)));  // Y₁ ... Y₀
        add(0x60, b, "Pic" + n);
        add(0x61, b, "GDB" + n);
        add(0xAA, b, "Str" + n);
        add(0x3C, b, "Image" + n, kImageType);
    }
    add(kListToken, 0x40, "IDList");
    const std::string transposed = "\xE2\x8A\xBA";  // U+22BA, the calculator's small T of X₁T
    for (int i = 0; i < 6; ++i) {
        add(0x5E, static_cast<std::uint8_t>(0x20 + 2 * i), "X" + subscript_digit(i + 1) + transposed);
        add(0x5E, static_cast<std::uint8_t>(0x21 + 2 * i), "Y" + subscript_digit(i + 1) + transposed);
        add(0x5E, static_cast<std::uint8_t>(0x40 + i), "r" + subscript_digit(i + 1));
    }
    add(0x5E, 0x80, "u");
    add(0x5E, 0x81, "v");
    add(0x5E, 0x82, "w");
    return t;
}

const std::vector<Token>& tokens() {
    static const std::vector<Token> table = make_tokens();
    return table;
}

// One byte of the calculator's character set as UTF-8: the printable ASCII characters stand for
// themselves but for 5B, which is θ; 80 to 89 are the subscript digits.
std::optional<std::string> character(std::uint8_t b) {
    if (b == 0x5B) return std::string("\xCE\xB8");
    if (b >= 0x20 && b <= 0x7E) return std::string(1, static_cast<char>(b));
    if (b >= 0x80 && b <= 0x89) return subscript_digit(b - 0x80);
    return std::nullopt;
}

// The calculator's byte for the UTF-8 character at the front of `text`, and how many bytes it took.
std::pair<std::uint8_t, std::size_t> byte_of_character(std::string_view text) {
    if (text.starts_with("\xCE\xB8")) return {0x5B, 2};
    if (text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x82') {
        const auto last = static_cast<unsigned char>(text[2]);
        if (last >= 0x80 && last <= 0x89) return {last, 3};  // the subscript digits keep their low byte
    }
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x20 && c <= 0x7E && c != 0x5B) return {c, 1};
    // Some other character: skip the whole UTF-8 sequence.
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
    return {static_cast<std::uint8_t>('?'), length};
}

std::string characters(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) out += character(b).value_or("?");
    return out;
}

}  // namespace

std::string calculator_name(std::span<const std::uint8_t> file_name, std::uint8_t type) {
    for (const FixedName& f : kFixedNames)
        if (f.type == type) return std::string(f.text);
    file_name = file_name.first(std::min(file_name.size(), kNameFieldLength));
    if (file_name.size() >= 2) {
        for (const Token& t : tokens()) {
            if (t.first == file_name[0] && t.second == file_name[1] && (t.only_type == 0 || t.only_type == type))
                return t.text;
        }
    }
    file_name = file_name.first(static_cast<std::size_t>(
        std::find(file_name.begin(), file_name.end(), std::uint8_t{0}) - file_name.begin()));
    // A list of the user's own: the list token, then its name.
    if (!file_name.empty() && file_name[0] == kListToken) return characters(file_name.subspan(1));
    return characters(file_name);
}

std::vector<std::uint8_t> file_name_of(std::string_view text, std::uint8_t type) {
    for (const Token& t : tokens()) {
        if (t.text == text && (t.only_type == 0 || t.only_type == type)) return {t.first, t.second};
    }
    std::vector<std::uint8_t> out;
    if (type == kRealListType || type == kComplexListType) out.push_back(kListToken);  // a list of the user's own
    while (!text.empty() && out.size() < kNameFieldLength) {
        auto [b, used] = byte_of_character(text);
        out.push_back(b);
        text.remove_prefix(used);
    }
    return out;
}

std::string readable_name(std::span<const std::uint8_t> name) {
    return readable_excerpt(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), 255);
}

}  // namespace corvane::usb
