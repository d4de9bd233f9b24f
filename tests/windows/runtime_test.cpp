// GoogleTest and GoogleMock as built for Windows, on the C++ runtime the program will have there:
// a digest by the static OpenSSL, computed on a std::thread of the posix compiler's winpthread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <string_view>
#include <thread>

TEST(WindowsRuntime, Sha256OnAThreadMatchesTheKnownDigest) {
    constexpr std::string_view text = "abc";
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    std::thread worker([&] {
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    });
    worker.join();
    // FIPS 180-2, appendix B.1.
    EXPECT_THAT(digest, testing::ElementsAreArray({0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
}
