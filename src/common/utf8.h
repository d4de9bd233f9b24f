#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);

// One character of UTF-8 text: its code point and how many bytes it takes.
struct Utf8Character {
    std::uint32_t code_point;
    std::size_t length;
};

// The character that starts at byte `at` (< text.size()), or nothing when the bytes there are not
// well-formed UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::optional<Utf8Character> decode_utf8_at(std::string_view text, std::size_t at);

// Appends the Unicode scalar value `code_point` as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

// `text` without Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// At most `max_characters` characters of `text` as valid UTF-8, for showing a peer's text in a message:
// each byte that does not start a well-formed character becomes U+FFFD, and a cut text ends in "…"
// (which counts as one of the characters).
std::string readable_excerpt(std::string_view text, std::size_t max_characters);

// Characters that are not controls yet move or turn the text shown after them: direction marks,
// embeddings, overrides and isolates ("txt.exe" could read "exe.txt"), and the line and paragraph
// separators.
bool changes_text_layout(std::uint32_t code_point);

// `text` from a peer, as one line that a terminal shows as it is: each byte of broken UTF-8 and each C0
// control or DEL as \x1b, each C1 control and each character that changes_text_layout as \u202e, a
// backslash as two; every other character unchanged.
std::string escaped_for_terminal(std::string_view text);

}  // namespace corvane
