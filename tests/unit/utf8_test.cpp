// Excerpts of a peer's text for messages: valid UTF-8, at most so many characters; one character read and
// written.

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace corvane {
namespace {

TEST(ReadableExcerpt, KeepsShortTextAndCutsLongTextAtACharacter) {
    const std::string e = "\xC3\xA9";          // é, two bytes
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::size_t max;
        std::string excerpt;
    };
    const Case cases[] = {
        {"", 5, ""},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcd" + ellipsis},
        {e + e + e, 3, e + e + e},             // characters are counted, not bytes
        {e + e + e + "x", 3, e + e + ellipsis},
        {"a\xFF" "b", 5, "a" + replacement + "b"},  // a stray byte
        {"a\xC3", 5, "a" + replacement},           // a character cut off by the sender
        {"\xED\xA0\x80", 5, replacement + replacement + replacement},  // a surrogate is not UTF-8
        {"\xC0\xAF", 5, replacement + replacement},                    // nor an overlong form
        {"abc", 1, ellipsis},
        {"a", 1, "a"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        std::string out = readable_excerpt(c.text, c.max);
        EXPECT_EQ(out, c.excerpt) << c.text << " / " << c.max;
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

TEST(Utf8Character, EachLengthIsWrittenAndReadBack) {
    for (std::uint32_t code_point : {0x24u, 0x7Fu, 0x80u, 0x2081u, 0xFFFDu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
        std::string text;
        append_utf8(text, code_point);
        auto read = decode_utf8_at(text, 0);
        ASSERT_TRUE(read) << code_point;
        EXPECT_EQ(read->code_point, code_point);
        EXPECT_EQ(read->length, text.size());
    }
    EXPECT_FALSE(decode_utf8_at("\xC0\xAF", 0));  // an overlong "/"
    EXPECT_FALSE(decode_utf8_at("\xE2\x82", 0));  // cut short
}

}  // namespace
}  // namespace corvane
