// Excerpts of a peer's text for messages: valid UTF-8, at most so many characters.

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

}  // namespace
}  // namespace corvane
