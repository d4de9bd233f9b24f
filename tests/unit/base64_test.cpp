/*
 * Checks base64_decode against a table of inputs, each with its expected bytes or its exact error
 * text. The table covers padding that is required or forbidden, unused low bits left set in the
 * last character, stray bytes, data after padding, and the Standard and Url alphabets. The
 * round-trip test then checks that base64_encode output decodes back to the same bytes for every
 * length from 0 to 299, under each alphabet and padding mode.
 */
#include <gtest/gtest.h>

#include "common/base64.h"

namespace corvane {
namespace {

TEST(Base64, StrictDecoding) {
    using A = Base64Alphabet;
    using P = Base64Padding;
    // One input with the alphabet and padding mode to decode it under, and either the bytes it
    // must yield or the message it must fail with.
    struct Case {
        const char* text;
        A alphabet;
        P padding;
        const char* decoded;  // nullptr: fails with `error`
        const char* error;
    };
    // Offsets in the messages count from zero and point at the first byte refused. That is why
    // "TQ===" is refused at 4, the third '=', while "TWE=" without padding is refused at 3.
    const Case cases[] = {
        {"", A::Standard, P::Required, "", nullptr},
        {"TWFu", A::Standard, P::Required, "Man", nullptr},
        {"TWE=", A::Standard, P::Required, "Ma", nullptr},
        {"TQ==", A::Standard, P::Required, "M", nullptr},
        {"TQ", A::Standard, P::Required, nullptr, "invalid input length"},
        {"TQ=", A::Standard, P::Required, nullptr, "invalid input length"},
        {"TWE", A::Standard, P::Forbidden, "Ma", nullptr},
        {"TQ", A::Standard, P::Forbidden, "M", nullptr},
        {"TQ==", A::Standard, P::Forbidden, nullptr, "invalid character '=' at offset 2"},
        {"TR==", A::Standard, P::Required, nullptr, "invalid last character 'R' at offset 1"},  // unused bits set
        {"TWF=", A::Standard, P::Required, nullptr, "invalid last character 'F' at offset 2"},
        {"TWFu\nTWFu", A::Standard, P::Required, nullptr, "invalid character byte 0x0A at offset 4"},
        {"TQ==TWFu", A::Standard, P::Required, nullptr, "invalid character '=' at offset 2"},
        {"TWE=", A::Standard, P::Forbidden, nullptr, "invalid character '=' at offset 3"},
        {"TQ===", A::Standard, P::Required, nullptr, "invalid character '=' at offset 4"},
        {"TWF\nTWFu", A::Standard, P::Required, nullptr, "invalid character byte 0x0A at offset 3"},
        {"TW Fu", A::Standard, P::Forbidden, nullptr, "invalid character byte 0x20 at offset 2"},
        {"T=Fu", A::Standard, P::Required, nullptr, "invalid character '=' at offset 1"},
        {"TWFu====", A::Standard, P::Required, nullptr, "invalid character '=' at offset 4"},
        {"TWFuT", A::Standard, P::Forbidden, nullptr, "invalid input length"},
        {"TWFu-", A::Standard, P::Forbidden, nullptr, "invalid character '-' at offset 4"},
        {"-_8", A::Url, P::Forbidden, "\xfb\xff", nullptr},
        {"+/8", A::Url, P::Forbidden, nullptr, "invalid character '+' at offset 0"},
        {"+/8=", A::Standard, P::Required, "\xfb\xff", nullptr},
    };
    // ASSERT stops the loop at the first case that decodes when it should fail, or fails when it
    // should decode, so later cases are not reached.
    for (const Case& c : cases) {
        auto result = base64_decode(c.text, c.alphabet, c.padding);
        if (c.decoded != nullptr) {
            ASSERT_TRUE(result) << c.text << ": " << result.error();
            // The bytes are compared as a std::string, so high bytes such as 0xFB compare exactly;
            // no expected value holds a NUL that would cut the C string short.
            EXPECT_EQ(std::string(result->begin(), result->end()), c.decoded) << c.text;
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error(), c.error) << c.text;
        }
    }
}

TEST(Base64, EncodingRoundTrips) {
    std::vector<std::uint8_t> bytes;
    // Pass n encodes the first n bytes, because bytes grows by one at the end of each pass. The
    // lengths therefore hit every remainder modulo 3, which gives zero, one and two padding
    // characters.
    for (int n = 0; n < 300; ++n) {
        for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::Url}) {
            for (auto padding : {Base64Padding::Required, Base64Padding::Forbidden}) {
                auto text = base64_encode(bytes, alphabet, padding);
                auto back = base64_decode(text, alphabet, padding);
                ASSERT_TRUE(back) << n << ": " << back.error();
                ASSERT_EQ(*back, bytes) << n;
            }
        }
        // 37 is odd, so n * 37 + 11 truncated to a byte runs through all 256 values within the
        // first 256 passes.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
}  // namespace corvane
