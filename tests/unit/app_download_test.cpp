// Reading the download answer, decoding and checking its files, and the download address.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "common/base64.h"
#include "common/hex.h"
#include "common/wipe.h"
#include "transfer/app_install.h"
#include "transfer/download_response.h"

namespace corvane::transfer {
namespace {

std::string b64(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                         Base64Alphabet::Standard, Base64Padding::Required);
}

std::string sha(std::string_view bytes) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    return hex_bytes_lower(std::span(d, n));
}

std::string entry(std::string_view name, std::string_view content) {
    return R"({"data":")" + b64(content) + R"(","sha256":")" + sha(content) + R"(","program_name":")" +
           std::string(name) + "\"}";
}

TEST(DownloadResponse, Shapes) {
    struct Case {
        const char* what;
        std::string body;
        std::string expected;  // "name=content;..." of the chosen files, or the error
    };
    const std::string one = entry("CAS", "hello");
    const std::string top = R"("data":")" + b64("top") + R"(","sha256":")" + sha("top") + R"(","program_name":"TOP")";
    const Case cases[] = {
        {"one file", one, "CAS=hello"},
        {"files empty", "{" + top + R"(,"files":[]})", "TOP=top"},
        {"two files", "{" + top + R"(,"files":[)" + entry("A", "first") + "," + entry("B", "second") + "]}",
         "A=first;B=second"},
        {"unknown members", "{" + top + R"(,"version":{"major":1,"tags":["x",null,true,-1.5e3]},"size":12})",
         "TOP=top"},
        {"white space around", " \n\t{" + top + "}\r\n ", "TOP=top"},
        {"escaped Base64", R"({"data":"aGVs\u0062G8\u003d","sha256":")" + sha("hello") +
                               R"(","program_name":"E\u00e9"})",
         "E\xC3\xA9=hello"},
        {"no program_name", R"({"data":"aGk=","sha256":"x","files":[)" + entry("A", "a") + "]}",
         "missing field \"program_name\""},
        {"entry without sha256", "{" + top + R"(,"files":[{"data":"aGk=","program_name":"A"}]})",
         "missing field \"sha256\" in files[0]"},
        {"data not a string", R"({"data":5,"sha256":"x","program_name":"P"})",
         "invalid type for \"data\": expected a string"},
        {"files not a list", "{" + top + R"(,"files":{}})", "invalid type for \"files\": expected an array"},
        {"files null", "{" + top + R"(,"files":null})", "invalid type for \"files\": expected an array"},
        {"entry not an object", "{" + top + R"(,"files":["x"]})", "invalid type for files[0]: expected an object"},
        {"data twice", R"({"data":"aGk=","data":"aGk=","sha256":"x","program_name":"P"})", "duplicate field \"data\""},
        {"trailing garbage", one + "x", "trailing characters at line 1 column " + std::to_string(one.size() + 1)},
        {"second document", one + one, "trailing characters at line 1 column " + std::to_string(one.size() + 1)},
        {"cut short", one.substr(0, one.size() / 2), "unexpected end of the text inside a string at line 1 column " +
                                                       std::to_string(one.size() / 2 + 1)},
        {"not an object", "[1]", "expected a JSON object at line 1 column 1"},
        {"empty", "", "unexpected end of the text at line 1 column 1"},
        {"missing colon", "{\n\"data\" \"x\"}", "expected ':' at line 2 column 8"},
        {"bad literal", "{" + top + R"(,"x":nul})", "expected a value at line 1 column " + std::to_string(top.size() + 7)},
        {"bad number", "{" + top + R"(,"x":01})", "expected ',' or '}' at line 1 column " + std::to_string(top.size() + 8)},
        {"control character", "{\"data\":\"a\tb\"}", "control character inside a string at line 1 column 11"},
        {"lone surrogate", R"({"program_name":"\ud800","data":"","sha256":""})",
         "lone surrogate in a \\u escape at line 1 column 24"},
        {"bad UTF-8", "{\"program_name\":\"\xC3\x28\"}", "invalid UTF-8 at line 1 column 18"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_download_response(c.body);
        std::string got;
        if (!parsed) {
            got = parsed.error();
        } else {
            std::vector<usb::FileToSend> files;
            auto verified = decode_and_verify(*parsed, files);
            if (!verified) {
                got = "verify: " + verified.error();
            } else {
                for (const auto& f : files)
                    got += (got.empty() ? "" : ";") + f.name + "=" + std::string(f.data.begin(), f.data.end());
            }
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(DownloadResponse, DeepNestingIsRefusedNotRecursedInto) {
    std::string body = R"({"data":"","sha256":"","program_name":"P","x":)" + std::string(100000, '[') + "}";
    auto parsed = parse_download_response(body);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("nesting too deep")) << parsed.error();
}

bool all_zero(const std::vector<std::uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](auto b) { return b == 0; });
}

TEST(DecodeAndVerify, FailuresNameTheFileAndLeaveOnlyZeros) {
    const std::string upper = [] {
        std::string s = sha("second");
        std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        return s;
    }();
    const std::string second_b64 = b64("second");  // "c2Vjb25k"
    struct Case {
        const char* what;
        std::string second;  // the second of three entries
        std::string error;
    };
    const Case cases[] = {
        {"digest in upper case",
         R"({"data":")" + second_b64 + R"(","sha256":")" + upper + R"(","program_name":"TWO"})",
         "Integrity check failed for TWO. Expected SHA-256 " + upper + ", got " + sha("second") +
             ". The download may be corrupted."},
        {"digest of something else",
         R"({"data":")" + second_b64 + R"(","sha256":")" + sha("other") + R"(","program_name":"TWO"})",
         "Integrity check failed for TWO. Expected SHA-256 " + sha("other") + ", got " + sha("second") +
             ". The download may be corrupted."},
        {"line break", R"({"data":"c2Vj\nb25k","sha256":")" + sha("second") + R"(","program_name":"TWO"})",
         "Failed to decode TWO: invalid character byte 0x0A at offset 4"},
        {"no padding", R"({"data":")" + b64("second!").substr(0, 10) + R"(","sha256":"x","program_name":"TWO"})",
         "Failed to decode TWO: invalid input length"},
        {"spare bits set", R"({"data":"c2Vjb25kIR==","sha256":"x","program_name":"TWO"})",
         "Failed to decode TWO: invalid last character 'R' at offset 9"},
    };
    for (const Case& c : cases) {
        const std::string body = "{\"data\":\"\",\"sha256\":\"\",\"program_name\":\"\",\"files\":[" +
                                 entry("ONE", std::string(5000, 'a')) + "," + c.second + "," + entry("THREE", "third") +
                                 "]}";
        auto parsed = parse_download_response(body);
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
        std::vector<usb::FileToSend> files;
        auto verified = decode_and_verify(*parsed, files);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error(), c.error) << c.what;
        ASSERT_EQ(files.size(), 2u) << c.what;  // THREE was never decoded
        EXPECT_EQ(files[0].data.size(), 5000u);
        for (const auto& f : files) EXPECT_TRUE(all_zero(f.data)) << c.what << ": " << f.name;
    }
}

TEST(DecodeAndVerify, EscapedBase64CopiesAreWipedOnceDecoded) {
    const std::string body = R"({"data":"aGVs\u0062G8=","sha256":")" + sha("hello") + R"(","program_name":"P"})";
    auto parsed = parse_download_response(body);
    ASSERT_TRUE(parsed);
    const std::string_view copy = parsed->top.data.text();
    ASSERT_EQ(copy, "aGVsbG8=");
    // the unescaped copy, not a view of the body
    ASSERT_TRUE(copy.data() < body.data() || copy.data() >= body.data() + body.size());
    std::vector<usb::FileToSend> files;
    ASSERT_TRUE(decode_and_verify(*parsed, files));
    EXPECT_TRUE(std::all_of(copy.begin(), copy.end(), [](char c) { return c == 0; }));
    EXPECT_EQ(std::string(files[0].data.begin(), files[0].data.end()), "hello");
}

TEST(DownloadAddress, TheAppIdIsOneEncodedPathSegment) {
    const std::string base = "https://api.example.test/api/v1";
    struct Case {
        const char* app_id;
        const char* path;
    };
    const Case cases[] = {
        {"cas-pro_2.1~beta", "/apps/cas-pro_2.1~beta/download"},  // the identifiers the page uses stay as they are
        {"../admin", "/apps/..%2Fadmin/download"},
        {"x?y#z", "/apps/x%3Fy%23z/download"},
        {"a b/c", "/apps/a%20b%2Fc/download"},
        {"..", "/apps/%2E%2E/download"},
        {".", "/apps/%2E/download"},
        {"caf\xC3\xA9", "/apps/caf%C3%A9/download"},
        {"100%", "/apps/100%25/download"},
    };
    for (const Case& c : cases) EXPECT_EQ(app_download_url(base, c.app_id), base + c.path) << c.app_id;
}

}  // namespace
}  // namespace corvane::transfer

namespace corvane {
namespace {

TEST(Wipe, TheSystemCallTheFallbackAndTheScopeGuardLeaveZeros) {
    std::vector<std::uint8_t> bytes(100, 0xAB);
    wipe(bytes);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));

    std::vector<std::uint8_t> fallback(37, 0x5A);
    wipe_bytes_portably(fallback.data(), fallback.size());
    EXPECT_TRUE(std::all_of(fallback.begin(), fallback.end(), [](auto b) { return b == 0; }));

    std::string secret = "Authorization: Bearer eyJhbGciOiJSUzI1NiJ9.payload.signature";
    auto leave_by_exception = [&] {
        WipeOnExit guard(secret);
        throw std::runtime_error("out");
    };
    EXPECT_THROW(leave_by_exception(), std::runtime_error);
    EXPECT_TRUE(std::all_of(secret.begin(), secret.end(), [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace corvane
