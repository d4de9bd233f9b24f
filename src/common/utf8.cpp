/*
 * Decodes, checks, encodes and trims UTF-8 and makes a peer's text fit for messages and terminals;
 * decode_utf8_at is the one decoder that validation, trimming, excerpts and escaping all step
 * through, advancing by its length and treating its refusal as broken input.
 */
#include "common/utf8.h"

#include <cstdint>
#include <optional>

namespace corvane {
namespace {

// The White_Space property of Unicode.
bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::optional<Utf8Character> decode_utf8_at(std::string_view s, std::size_t at) {
    // Callers must pass at < s.size(); a byte below 0x80 is a whole character by itself.
    auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return Utf8Character{c, 1};
    std::size_t extra;
    std::uint32_t cp;
    // The lead byte's top bits give the count of continuation bytes and its low bits the first
    // bits of the code point; a continuation byte or 0xF8 and above as lead is refused.
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    // A subtraction, so no sum can overflow; at < size keeps it from going below zero.
    if (extra > s.size() - at - 1) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
        auto cc = static_cast<unsigned char>(s[at + k]);
        if ((cc & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};  // shorter forms are not allowed
    // Overlong forms fail the smallest-value check: C0 80 decodes to 0, below 0x80.
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Character{cp, extra + 1};
}

// The branch follows how many bits the code point needs: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_utf8_at(text, i);
        if (!d) return false;
        i += d->length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto d = decode_utf8_at(text, first);
        if (!d || !is_white_space(d->code_point)) break;
        first += d->length;
    }
    std::size_t end = text.size();
    while (end > first) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto d = decode_utf8_at(text, start);
        // The step back lands on the last lead byte; if decoding there does not end exactly at
        // end, the tail is broken and trimming stops.
        if (!d || start + d->length != end || !is_white_space(d->code_point)) break;
        end = start;
    }
    return text.substr(first, end - first);
}

std::string readable_excerpt(std::string_view text, std::size_t max_characters) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        // With one place left, the last character is kept only if it ends the text: "abcdef" with
        // 3 gives "ab…", "abc" with 3 gives "abc".
        if (characters + 1 == max_characters && i < text.size()) {
            // One place left: the last character of the text, or the mark that it goes on.
            auto d = decode_utf8_at(text, i);
            const std::size_t length = d ? d->length : 1;
            if (i + length == text.size()) out += d ? text.substr(i, length) : kReplacement;
            else out += kEllipsis;
            return out;
        }
        if (characters == max_characters) return out;  // only when nothing fits at all
        auto d = decode_utf8_at(text, i);
        if (d) {
            out += text.substr(i, d->length);
            i += d->length;
        } else {
            out += kReplacement;
            // A broken byte counts as one character and the scan resumes at the next byte.
            ++i;
        }
        ++characters;
    }
    return out;
}

bool changes_text_layout(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

namespace {

// Writes exactly `digits` lowercase hex digits after prefix, most significant first: 0x1B with 2
// gives "\x1b".
void append_hex_escape(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string escaped_for_terminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::optional<Utf8Character> c = decode_utf8_at(text, i);
        if (!c) {
            append_hex_escape(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        const std::uint32_t cp = c->code_point;
        // C0 controls and DEL take two digits; C1 controls and layout changers, all at or below
        // U+2069, fit in four.
        if (cp < 0x20 || cp == 0x7F) append_hex_escape(out, "\\x", cp, 2);
        else if ((cp >= 0x80 && cp <= 0x9F) || changes_text_layout(cp)) append_hex_escape(out, "\\u", cp, 4);
        else if (cp == '\\') out += "\\\\";
        else out.append(text.substr(i, c->length));
        i += c->length;
    }
    return out;
}

}  // namespace corvane
