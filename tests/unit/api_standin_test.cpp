// The API stand-in checked from the outside, through the program's own HTTPS client: the answer's shape
// and digests, the token checks, app ids from the raw request target, every fault, loading apps from a
// folder, and the corvane-api-standin tool as a program.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "support/api_standin.h"
#include "common/base64.h"
#include "common/hex.h"
#include "net/http_client.h"

// posix_spawn needs the test's environment to start the tool, so variables set with setenv reach
// the child process.
extern char** environ;

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The output is deterministic and depends only on count and seed: byte i is seed + 7i mod 256, so
// bytes(4, 1) gives 1, 8, 15, 22.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// The lower-case hex SHA-256 is computed here on its own, so the server's digest is compared with
// one it did not produce.
std::string sha256_hex(const std::vector<std::uint8_t>& content) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(content.data(), content.size(), digest.data());
    return hex_bytes_lower(digest);
}

// One file entry of an answer describes `file`: its name, its bytes in strict padded Base64, their digest.
void expect_describes(const Json& entry, const AppFile& file) {
    ASSERT_TRUE(entry.is_object()) << entry.dump();
    EXPECT_EQ(entry.value("program_name", ""), file.program_name);
    // Strict decoding uses the standard alphabet with padding required, so an unpadded or
    // line-broken "data" member fails here.
    const auto data = base64_decode(entry.value("data", ""), Base64Alphabet::Standard, Base64Padding::Required);
    ASSERT_TRUE(data) << data.error() << " in " << entry.dump();
    EXPECT_EQ(*data, file.content);
    const std::string digest = entry.value("sha256", "");
    EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{64}"))) << digest;
    EXPECT_EQ(digest, sha256_hex(file.content));
}

// Sets CLERK_PUBLISHABLE_KEY to the stand-in's key for the test and puts it back afterwards.
class StandInTest : public ::testing::Test {
protected:
    ApiStandIn standin{RequestLog::Whole};  // the tests read what it received
    // Holds the key that was in the environment before the test, or nothing if it was unset, so
    // TearDown can restore it or unset it.
    std::optional<std::string> saved_key;

    // Lengths 4, 5 and 300: two padding characters, one, none.
    const std::vector<AppFile> trio{{"ALPHA", bytes(4, 1)}, {"BETA", bytes(5, 2)}, {"GAMMA", bytes(300, 3)}};
    const std::vector<AppFile> solo{{"SOLO", bytes(100, 9)}};

    // The old value is saved before it is overwritten. Both apps are registered again for each
    // test, under the ids "trio" and "solo".
    void SetUp() override {
        if (const char* key = std::getenv("CLERK_PUBLISHABLE_KEY")) saved_key = key;
        setenv("CLERK_PUBLISHABLE_KEY", standin.publishable_key().c_str(), 1);
        standin.add_app("trio", trio);
        standin.add_app("solo", solo);
    }
    void TearDown() override {
        if (saved_key) setenv("CLERK_PUBLISHABLE_KEY", saved_key->c_str(), 1);
        else unsetenv("CLERK_PUBLISHABLE_KEY");
    }

    // Every call builds a fresh client that trusts only this ApiStandIn's certificate authority.
    // If building the client or the request fails, that is recorded as a test failure and a
    // default-constructed Response comes back. Callers' status checks then fail without
    // dereferencing an error.
    http::Response get_target(const std::string& target, const std::vector<std::string>& headers,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto client = http::Client::build(limit, http::TrustSettings{standin.ca_pem()});
        EXPECT_TRUE(client) << client.error();
        auto response = client->get("https://" + standin.host_port() + target, headers);
        EXPECT_TRUE(response) << response.error();
        return response ? *response : http::Response{};
    }
    // Mints a token for "user_test" with the ApiStandIn's own published key, so the token check
    // accepts it.
    std::string bearer() const { return "Authorization: Bearer " + standin.mint_token("user_test"); }
    // The id goes into the path exactly as given, so callers percent-encode it themselves.
    http::Response download(const std::string& encoded_app_id) {
        return get_target("/api/v1/apps/" + encoded_app_id + "/download", {bearer()});
    }
};

// A body that is not JSON is recorded as a failure and yields a null Json, so the checks chained
// after it still run.
Json parse(const http::Response& response) {
    EXPECT_TRUE(Json::accept(response.body)) << response.body;
    return Json::accept(response.body) ? Json::parse(response.body) : Json();
}

TEST_F(StandInTest, OneFileAndSeveralFileAppsAnswerWithTheirFilesAndDigests) {
    EXPECT_EQ(standin.base_url(), "https://" + standin.host_port() + "/api/v1");

    http::Response response = download("solo");
    ASSERT_EQ(response.status, 200) << response.body;
    Json answer = parse(response);
    expect_describes(answer, solo[0]);
    // Three members means only program_name, data and sha256.
    EXPECT_EQ(answer.size(), 3u) << "a one-file answer has no \"files\": " << answer.dump();

    response = download("trio");
    ASSERT_EQ(response.status, 200) << response.body;
    answer = parse(response);
    ASSERT_TRUE(answer.contains("files") && answer["files"].is_array()) << answer.dump();
    ASSERT_EQ(answer["files"].size(), trio.size());
    for (std::size_t i = 0; i < trio.size(); ++i) {
        SCOPED_TRACE(i);
        expect_describes(answer["files"][i], trio[i]);
    }
    expect_describes(answer, trio[0]);  // the top level repeats the first file
    // valid_answer builds, on its own, the exact JSON the server sends for a set of files. Later
    // tests compare against it.
    EXPECT_EQ(answer, ApiStandIn::valid_answer(trio));

    // In this shape a one-file answer also carries an empty "files" array beside its top-level
    // members.
    standin.set_one_file_shape(ApiStandIn::OneFileShape::files_empty);
    answer = parse(download("solo"));
    expect_describes(answer, solo[0]);
    EXPECT_EQ(answer["files"], Json::array());

    // downloads() filters the request log by decoded app id. solo was fetched twice: once before
    // the shape change and once after it.
    const auto logged = standin.downloads("trio");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "/api/v1/apps/trio/download");
    EXPECT_EQ(logged[0].header("Authorization").value_or("").substr(0, 7), "Bearer ");
    EXPECT_EQ(standin.downloads("solo").size(), 2u);
}

TEST_F(StandInTest, OnlyAValidBearerTokenOfItsOwnKeyIsServed) {
    // Seconds since the epoch, the unit the token's exp and nbf claims use.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string good = standin.mint_token("user_test");
    // Same claims and kid, but signed by a key the stand-in does not publish.
    const std::string foreign =
        RsaTestKey::shared(0).sign(R"({"alg":"RS256","typ":"JWT","kid":"standin"})",
                                   Json{{"sub", "u"}, {"iss", "https://" + standin.host_port()}, {"exp", now + 600}}.dump());
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::string error_contains;  // empty: served
    } cases[] = {
        {"valid", {"Authorization: Bearer " + good}, ""},
        {"no header", {}, "Missing Authorization header"},
        {"empty bearer", {"Authorization: Bearer "}, "Bearer <token>"},
        {"other scheme", {"Authorization: Basic " + good}, "Bearer <token>"},
        {"scheme in lower case", {"Authorization: bearer " + good}, "Bearer <token>"},
        {"sent twice", {"Authorization: Bearer " + good, "Authorization: Bearer " + good}, "More than one"},
        {"not a token", {"Authorization: Bearer abc.def.ghi"}, "Invalid session token"},
        {"another key", {"Authorization: Bearer " + foreign}, "InvalidSignature"},
        {"expired", {"Authorization: Bearer " + standin.mint_token("user_test", -std::chrono::minutes(2))}, "ExpiredSignature"},
        {"not yet valid", {"Authorization: Bearer " + standin.mint_token("u", std::chrono::minutes(10), {{"nbf", now + 300}})},
         "ImmatureSignature"},
        {"other issuer", {"Authorization: Bearer " + standin.mint_token("u", std::chrono::minutes(10), {{"iss", "https://elsewhere.test"}})},
         "InvalidIssuer"},
    };
    // Each case makes one request. It expects either 200 or 401 with a JSON "error" string that
    // contains the case's text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const http::Response response = get_target("/api/v1/apps/solo/download", c.headers);
        if (c.error_contains.empty()) {
            EXPECT_EQ(response.status, 200) << response.body;
            continue;
        }
        EXPECT_EQ(response.status, 401);
        const Json body = parse(response);
        ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << response.body;
        EXPECT_NE(body["error"].get<std::string>().find(c.error_contains), std::string::npos) << body["error"];
    }
    // Refused requests are logged as downloads too, so the count equals the number of cases,
    // served or not.
    EXPECT_EQ(standin.downloads("solo").size(), std::size(cases));
    // Checking a token fetched no key set: every request in the log is one of the downloads.
    EXPECT_EQ(standin.received().size(), std::size(cases));

    // Another instance's key in the process's environment changes nothing: it checks against its own.
    setenv("CLERK_PUBLISHABLE_KEY", "pk_test_ZXhhbXBsZS5jb20k", 1);
    // The key was changed after the fixture's SetUp, and a fresh token minted by the ApiStandIn is
    // still accepted.
    EXPECT_EQ(download("solo").status, 200);
}

TEST_F(StandInTest, UnknownAppsAndOtherTargetsAnswer404WithAJsonError) {
    http::Response response = download("nothing-here");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(parse(response), Json({{"error", "App not found"}}));
    // The token is checked first.
    EXPECT_EQ(get_target("/api/v1/apps/nothing-here/download", {}).status, 401);

    // These targets have no id segment, an empty one, two segments, no /download suffix or
    // something after it, a misspelled suffix, a bad or cut-off percent escape, or no apps
    // segment. All of them get a JSON 404.
    for (const char* target : {"/api/v1/apps/download", "/api/v1/apps//download", "/api/v1/apps/trio/b/download",
                               "/api/v1/apps/trio", "/api/v1/apps/trio/download/more", "/api/v1/apps/trio/downloads",
                               "/api/v1/apps/%zz/download", "/api/v1/apps/trio%2/download", "/api/v1/trio/download"}) {
        SCOPED_TRACE(target);
        response = get_target(target, {bearer()});
        EXPECT_EQ(response.status, 404);
        EXPECT_TRUE(parse(response)["error"].is_string()) << response.body;
    }
    // Malformed targets are never logged as downloads of an app, not even of an id spelled out in
    // the path.
    EXPECT_TRUE(standin.downloads("trio").empty());
    EXPECT_TRUE(standin.downloads("trio/b").empty());
}

TEST_F(StandInTest, TheAppIdIsTakenFromTheRawTargetAndPercentDecoded) {
    // Decoding happens on the raw target. "%2F" inside the segment becomes part of the id instead
    // of splitting the path. '+' stays '+'. Upper-case and lower-case hex escapes are both
    // accepted, and an escaped '%' decodes to one '%'.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"a b", "a%20b"}, {"x?y#z", "x%3Fy%23z"}, {"../admin", "..%2Fadmin"},
        {"a+b", "a+b"},   {"100%", "100%25"},     {"été", "%C3%A9t%c3%a9"},
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Id number i gets a single three-byte file named P<i>, so the answer shows which app was
        // served.
        standin.add_app(ids[i].first, {{"P" + std::to_string(i), bytes(3, static_cast<std::uint8_t>(i))}});
    }
    standin.add_app("a", {{"WRONG", bytes(1, 0)}});  // what a decoder that stops at '?' or '%' would find

    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& [id, encoded] = ids[i];
        SCOPED_TRACE(id);
        const http::Response response = download(encoded);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(parse(response)["program_name"], "P" + std::to_string(i));
        const auto logged = standin.downloads(id);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].target, "/api/v1/apps/" + encoded + "/download");
    }
    EXPECT_EQ(parse(get_target("/api/v1/apps/a%20b/download?version=2", {bearer()}))["program_name"], "P0");  // a query is not part of the id
    // "a b" was fetched twice, once in the loop and once with the query. "a" was never matched.
    EXPECT_EQ(standin.downloads("a").size(), 0u);
    EXPECT_EQ(standin.downloads("a b").size(), 2u);
}

TEST_F(StandInTest, EachFaultBreaksWhatItSays) {
    const Json valid = ApiStandIn::valid_answer(trio);
    const std::string valid_text = valid.dump();
    // Without any fault, the answer equals valid_answer exactly; the fault checks below are
    // measured against that baseline.
    ASSERT_EQ(parse(download("trio")), valid);

    // The members a fault changed, as JSON pointers, from the valid answer to `actual`.
    const auto changed_paths = [&](const Json& actual) {
        std::vector<std::string> paths;
        for (const Json& op : Json::diff(valid, actual)) paths.push_back(op["path"].get<std::string>());
        return paths;
    };
    using Paths = std::vector<std::string>;
    // Builds a fault of one kind aimed at one file; the file index defaults to 0.
    const auto with_fault = [](Fault::Kind kind, std::size_t file = 0) {
        Fault f;
        f.kind = kind;
        f.file = file;
        return f;
    };
    const auto typed_wrong = [](std::string member, std::size_t file) {
        Fault f;
        f.kind = Fault::Kind::wrong_type;
        f.member = std::move(member);
        f.file = file;
        return f;
    };
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    const auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const auto digest_of = [&](std::size_t i) { return sha256_hex(trio[i].content); };

    struct Case {
        const char* what;
        Fault fault;
        int status;
        std::function<void(const http::Response&)> check;
    };
    using enum Fault::Kind;
    const std::vector<Case> cases = {
        {"404 as text", Fault{.kind = status, .status = 404, .body = "no such app", .content_type = "text/plain"}, 404,
         [](const http::Response& r) { EXPECT_EQ(r.body, "no such app"); }},
        {"500 as JSON", Fault{.kind = status, .status = 500, .body = R"({"error":"boom"})"}, 500,
         [](const http::Response& r) { EXPECT_EQ(r.body, R"({"error":"boom"})"); }},
        {"truncated", with_fault(truncated_json), 200,
         [&](const http::Response& r) {
             // A truncated body is a strict prefix of the valid text and is not JSON. Its length
             // is between a quarter and three quarters of the valid length.
             EXPECT_FALSE(Json::accept(r.body));
             EXPECT_GT(r.body.size(), valid_text.size() / 4);
             EXPECT_LT(r.body.size(), valid_text.size() * 3 / 4);
             EXPECT_TRUE(valid_text.starts_with(r.body));
         }},
        {"malformed", with_fault(malformed_json), 200,
         [&](const http::Response& r) {
             EXPECT_FALSE(Json::accept(r.body));
             // The closing brace is replaced by ",}", a trailing comma that a JSON parser refuses.
             EXPECT_EQ(r.body, valid_text.substr(0, valid_text.size() - 1) + ",}");
         }},
        {"trailing garbage", with_fault(trailing_garbage), 200,
         [&](const http::Response& r) {
             EXPECT_FALSE(Json::accept(r.body));
             EXPECT_TRUE(r.body.starts_with(valid_text));
             EXPECT_GT(r.body.size(), valid_text.size());
         }},
        {"wrong digest of file 1", with_fault(wrong_digest, 1), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             // The wrong digest still looks like 64 lower-case hex digits, so only comparing it
             // with the content can catch it.
             EXPECT_EQ(changed_paths(a), Paths{"/files/1/sha256"});
             EXPECT_TRUE(std::regex_match(a["files"][1]["sha256"].get<std::string>(), std::regex("[0-9a-f]{64}")));
         }},
        {"wrong digest of file 0 shows at the top level too", with_fault(wrong_digest, 0), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             // The top level mirrors file 0, so a fault on file 0 changes both places and they
             // stay equal.
             EXPECT_EQ(changed_paths(a), (Paths{"/sha256", "/files/0/sha256"}));
             EXPECT_EQ(a["sha256"], a["files"][0]["sha256"]);
         }},
        {"upper-case digest of file 2", with_fault(uppercase_digest, 2), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             EXPECT_EQ(changed_paths(a), Paths{"/files/2/sha256"});
             EXPECT_EQ(a["files"][2]["sha256"], upper(digest_of(2)));
         }},
        {"line break in file 1's Base64", with_fault(base64_line_break, 1), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             EXPECT_EQ(changed_paths(a), Paths{"/files/1/data"});
             std::string data = a["files"][1]["data"].get<std::string>();
             // Exactly one newline is inserted. The strict decoder refuses it, and removing it
             // gives back the valid data.
             ASSERT_EQ(std::ranges::count(data, '\n'), 1);
             EXPECT_FALSE(base64_decode(data, Base64Alphabet::Standard, Base64Padding::Required));
             std::erase(data, '\n');
             EXPECT_EQ(data, valid["files"][1]["data"]);
         }},
        {"file 0's Base64 unpadded", with_fault(base64_unpadded, 0), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             EXPECT_EQ(changed_paths(a), (Paths{"/data", "/files/0/data"}));
             const std::string data = a["files"][0]["data"].get<std::string>();
             // File 0 has 4 bytes: one full 3-byte group plus 1 byte left over. Its padded form
             // therefore ends in "==", and those are the two characters dropped.
             EXPECT_EQ(data + "==", valid["files"][0]["data"]);
             const auto decoded = base64_decode(data, Base64Alphabet::Standard, Base64Padding::Forbidden);
             ASSERT_TRUE(decoded) << decoded.error();
             EXPECT_EQ(*decoded, trio[0].content);
         }},
        {"no top-level program name", with_fault(missing_program_name), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             EXPECT_EQ(changed_paths(a), Paths{"/program_name"});
             EXPECT_FALSE(a.contains("program_name"));
         }},
        {"file 2's digest is a number", typed_wrong("sha256", 2), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             EXPECT_EQ(changed_paths(a), Paths{"/files/2/sha256"});
             EXPECT_TRUE(a["files"][2]["sha256"].is_number());
         }},
        {"\"files\" is a number", typed_wrong("files", 0), 200,
         [&](const http::Response& r) {
             const Json a = parse(r);
             // "files" keeps its place as a number, so the member count is unchanged.
             EXPECT_TRUE(a["files"].is_number());
             EXPECT_EQ(a.size(), valid.size());
         }},
        {"a fault for a file the app does not have", with_fault(wrong_digest, 3), 200,
         [&](const http::Response& r) { EXPECT_EQ(r.body, valid_text); }},
        {"cleared", Fault{}, 200, [&](const http::Response& r) { EXPECT_EQ(r.body, valid_text); }},
    };
    // Each set_fault replaces the previous fault on trio. The solo check after every request shows
    // that a fault stays with its own app.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin.set_fault("trio", c.fault);
        const http::Response response = download("trio");
        EXPECT_EQ(response.status, c.status) << response.body;
        c.check(response);
        // The other app is untouched.
        EXPECT_EQ(parse(download("solo")), ApiStandIn::valid_answer(solo));
    }

    // A status fault applies to an app nobody added, but only behind the token check.
    standin.set_fault("ghost", Fault{.kind = status, .status = 503, .body = "later", .content_type = "text/plain"});
    // A status fault answers even for an id with no files, but the missing token is still refused
    // first with 401.
    EXPECT_EQ(download("ghost").status, 503);
    EXPECT_EQ(get_target("/api/v1/apps/ghost/download", {}).status, 401);
}

TEST_F(StandInTest, ASlowBodyArrivesWholeButOutlastsAShortTimeLimit) {
    // The body is sent in 128-byte chunks with 150 ms between them.
    Fault slow{.kind = Fault::Kind::slow_body, .pause = std::chrono::milliseconds(150), .chunk_size = 128};
    standin.set_fault("trio", slow);
    // Rounded-up chunk count: a 1000-byte body gives (1000 + 127) / 128 = 8 chunks, and so 7
    // pauses of at least 1050 ms in total.
    const std::size_t chunks = (ApiStandIn::valid_answer(trio).dump().size() + 127) / 128;
    // At least 4 chunks guarantees several pauses, which the short time limit below depends on.
    ASSERT_GE(chunks, 4u);

    const auto start = std::chrono::steady_clock::now();
    const http::Response whole = download("trio");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(parse(whole), ApiStandIn::valid_answer(trio));
    // There is one pause between each pair of chunks, so at least chunks − 1 pauses.
    EXPECT_GE(elapsed, slow.pause * (chunks - 1));

    // With a 200 ms limit, the first chunk arrives at once and the second after 150 ms; the third
    // would need 300 ms. So at most two chunks, under 384 bytes, can come in.
    auto client = http::Client::build(std::chrono::milliseconds(200), http::TrustSettings{standin.ca_pem()});
    ASSERT_TRUE(client);
    const auto cut_short = client->get(standin.base_url() + "/apps/trio/download", {bearer()});
    // No answer, or only the part of its body that came in time.
    EXPECT_TRUE(!cut_short || cut_short->body.size() < 128 * 3) << cut_short->body;
}

// --- Loading apps from a folder -------------------------------------------------------------------

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device random;
        // Two random_device draws in the name keep concurrent or repeated runs from sharing a
        // folder.
        path_ = fs::path(::testing::TempDir()) / ("api-standin-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Parent folders are created first. Binary mode writes the bytes exactly as given, with no
    // newline translation.
    void write(const fs::path& relative, std::string_view content) const {
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST_F(StandInTest, LoadAppsReadsEachSubfolderAsAnApp) {
    TemporaryFolder folder;
    // The length is passed explicitly because the content starts with a NUL that a plain C string
    // would stop at.
    folder.write("single/PROGRAM.8xp", std::string("\x00\x01\xff", 3));
    folder.write("ordered/a.8xp", "aa");
    folder.write("ordered/b.8xv", "bbb");
    folder.write("ordered/c.8xp", "c");
    folder.write("ordered/order.txt", "c.8xp\n\na.8xp\r\nb.8xv");
    folder.write("by-name/Zeta.8xp", "z");
    folder.write("by-name/Mu.tar.8xv", "m");
    folder.write("README", "not an app");
    // An empty nested folder inside an app is ignored; by-name still yields only its two files.
    fs::create_directories(folder.path() / "by-name" / "nested");

    // Each subfolder becomes an app named after it, and the ids come back in name order. The loose
    // README file is not an app.
    EXPECT_EQ(standin.load_apps(folder.path()), (std::vector<std::string>{"by-name", "ordered", "single"}));

    const auto program_names = [&](const std::string& id) {
        const Json answer = parse(download(id));
        std::vector<std::string> names;
        if (!answer.contains("files")) return std::vector<std::string>{answer["program_name"].get<std::string>()};
        for (const Json& file : answer["files"]) names.push_back(file["program_name"].get<std::string>());
        return names;
    };
    // order.txt lists file names one per line. Blank lines and CRLF endings are tolerated, and
    // order.txt itself is not served. Each program name is the file name without its last
    // extension, so Mu.tar.8xv becomes Mu.tar. Without order.txt, files go in name order.
    EXPECT_EQ(program_names("ordered"), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(program_names("by-name"), (std::vector<std::string>{"Mu.tar", "Zeta"}));
    EXPECT_EQ(program_names("single"), (std::vector<std::string>{"PROGRAM"}));
    EXPECT_EQ(parse(download("ordered")), ApiStandIn::valid_answer({{"c", text_bytes("c")},
                                                                    {"a", text_bytes("aa")},
                                                                    {"b", text_bytes("bbb")}}));
    expect_describes(parse(download("single")), {"PROGRAM", {0x00, 0x01, 0xff}});
}

TEST_F(StandInTest, LoadAppsRefusesAFolderThatDoesNotFitAndAddsNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"order.txt names a missing file", {{"app/A.8xp", "a"}, {"app/order.txt", "A.8xp\nB.8xp\n"}}},
        {"order.txt leaves a file out", {{"app/A.8xp", "a"}, {"app/B.8xp", "b"}, {"app/order.txt", "A.8xp\n"}}},
        {"order.txt names a file twice", {{"app/A.8xp", "a"}, {"app/order.txt", "A.8xp\nA.8xp\n"}}},
        {"an app without files", {{"good/A.8xp", "a"}, {"app/order.txt", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        for (const auto& [path, content] : c.files) folder.write(path, content);
        EXPECT_THROW(standin.load_apps(folder.path()), std::runtime_error);
        // Only the last case has a valid "good" folder. Its 404 shows that one bad app stops the
        // whole load before anything is added.
        EXPECT_EQ(download("good").status, 404);
    }
    // A folder that does not exist is refused the same way.
    EXPECT_THROW(standin.load_apps(TemporaryFolder().path() / "missing"), std::runtime_error);
}

// --- Fault syntax of the tool ----------------------------------------------------------------------

TEST(StandInFaultSyntax, ParsesEveryKindAndRefusesWhatDoesNotFit) {
    // Records a failure for text that does not parse, and goes on with a default Fault.
    const auto parsed = [](std::string_view text) {
        auto fault = Fault::parse(text);
        EXPECT_TRUE(fault) << text << ": " << fault.error();
        return fault.value_or(Fault{});
    };
    // Only the first two colons split a status fault, so colons in the body survive. The content
    // type follows the body: JSON text gets application/json, anything else text/plain.
    Fault f = parsed("status:404:no such app");
    EXPECT_EQ(f.kind, Fault::Kind::status);
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.body, "no such app");
    EXPECT_EQ(f.content_type, "text/plain");
    f = parsed(R"(status:500:{"error":"a:b"})");
    EXPECT_EQ(f.body, R"({"error":"a:b"})");
    EXPECT_EQ(f.content_type, "application/json");
    // With no body given, a JSON object with an "error" string is supplied.
    f = parsed("status:503");
    EXPECT_EQ(f.status, 503);
    EXPECT_TRUE(Json::parse(f.body)["error"].is_string());
    // wrong-digest takes a file index, wrong-type takes member@file, and slow takes
    // milliseconds@chunk size.
    f = parsed("wrong-digest:2");
    EXPECT_EQ(f.kind, Fault::Kind::wrong_digest);
    EXPECT_EQ(f.file, 2u);
    f = parsed("wrong-type:program_name@1");
    EXPECT_EQ(f.kind, Fault::Kind::wrong_type);
    EXPECT_EQ(f.member, "program_name");
    EXPECT_EQ(f.file, 1u);
    f = parsed("slow:50@16");
    EXPECT_EQ(f.pause, std::chrono::milliseconds(50));
    EXPECT_EQ(f.chunk_size, 16u);

    for (auto kind : {Fault::Kind::truncated_json, Fault::Kind::malformed_json, Fault::Kind::trailing_garbage,
                      Fault::Kind::uppercase_digest, Fault::Kind::base64_line_break, Fault::Kind::base64_unpadded,
                      Fault::Kind::missing_program_name, Fault::Kind::slow_body}) {
        // Every kind that takes no arguments is parsed back from its own name.
        EXPECT_EQ(parsed(Fault::name(kind)).kind, kind) << Fault::name(kind);
    }
    // Refused are: empty or unknown kinds, status without a code, a code below 100 or with
    // trailing characters, arguments on a kind that takes none, non-numeric or negative indexes, a
    // member that cannot be retyped, and a zero chunk size.
    for (const char* bad : {"", "bogus", "status", "status:99", "status:404x", "truncated:1", "wrong-digest:x",
                            "wrong-digest:-1", "wrong-type", "wrong-type:size", "wrong-type:data@x", "slow:x",
                            "slow:10@0"}) {
        EXPECT_FALSE(Fault::parse(bad)) << bad;
    }
}

// --- The tool as a program -------------------------------------------------------------------------

// corvane-api-standin with a pipe to its standard input and one from its standard output.
class Tool {
public:
    // The tool's path becomes argv[0]. In the child, the read end of the first pipe becomes
    // standard input and the write end of the second becomes standard output. Each side closes the
    // other side's ends, so closing to_tool_ gives the child end of input and the child's exit
    // ends read_line.
    explicit Tool(std::vector<std::string> argv) {
        argv.insert(argv.begin(), CORVANE_API_STANDIN_PATH);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_tool_ = in[1];
        from_tool_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start the tool");
    }
    // Any tool still running is killed and reaped. After wait_for_exit has reaped it, pid_ is -1
    // and nothing is signalled.
    ~Tool() {
        close_input();
        close(from_tool_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Closing standard input is one of the two ways the tool is told to stop.
    void close_input() {
        if (to_tool_ >= 0) close(to_tool_);
        to_tool_ = -1;
    }
    // Everything up to the first newline, or "" after 20 s without one.
    std::string read_line() {
        std::string line;
        for (;;) {
            pollfd p{from_tool_, POLLIN, 0};
            char c = 0;
            // It reads one byte at a time so nothing past the newline is consumed. A 20 s poll
            // timeout, end of file or a read error each return what is treated as no line.
            if (poll(&p, 1, 20000) <= 0 || read(from_tool_, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
    }
    // The exit status, or -1 if the tool has not ended within 10 s.
    int wait_for_exit() {
        // 1000 checks with 10 ms sleeps between them add up to the 10 s limit.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A tool killed by a signal reports 128 plus the signal number, like a shell.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void send_signal(int number) const { kill(pid_, number); }

private:
    pid_t pid_ = -1;
    int to_tool_ = -1;
    int from_tool_ = -1;
};

TEST(StandInTool, ServesTheFolderWithItsOwnTokenUntilInputEndsOrItIsTerminated) {
    TemporaryFolder folder;
    folder.write("apps/cas/CAS.8xp", "hello");
    folder.write("apps/broken/B.8xp", "b");
    // The tool checks tokens against its own key, whatever the environment it was started with says.
    setenv("CLERK_PUBLISHABLE_KEY", "pk_test_ZXhhbXBsZS5jb20k", 1);

    // The same run is checked twice, ending once by end of input and once by SIGTERM.
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "end of input");
        Tool tool({"--apps", (folder.path() / "apps").string(), "--fault", "broken=status:404:no such app"});
        const std::string line = tool.read_line();
        ASSERT_TRUE(Json::accept(line)) << line;
        const Json ready = Json::parse(line);
        // The first output line is the ready line: a JSON object with exactly ca_file, base_url,
        // publishable_key and token.
        ASSERT_EQ(ready.size(), 4u) << line;
        const std::string ca_file = ready["ca_file"];
        std::ifstream ca_in(ca_file);
        const std::string ca_pem((std::istreambuf_iterator<char>(ca_in)), {});
        ASSERT_NE(ca_pem.find("BEGIN CERTIFICATE"), std::string::npos) << ca_file;
        const std::string base_url = ready["base_url"];
        EXPECT_TRUE(base_url.starts_with("https://127.0.0.1:") && base_url.ends_with("/api/v1")) << base_url;
        const std::string domain = base_url.substr(8, base_url.size() - 8 - 7) + "$";
        // The key is pk_test_ followed by that domain in unpadded standard Base64, so decoding it
        // leads back to this instance.
        EXPECT_EQ(ready["publishable_key"],
                  "pk_test_" + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                                             Base64Alphabet::Standard, Base64Padding::Forbidden));

        auto client = http::Client::build(std::chrono::seconds(10), http::TrustSettings{ca_pem});
        ASSERT_TRUE(client);
        const std::string auth = "Authorization: Bearer " + ready["token"].get<std::string>();
        auto response = client->get(base_url + "/apps/cas/download", {auth});
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200) << response->body;
        EXPECT_EQ(Json::parse(response->body), ApiStandIn::valid_answer({{"CAS", text_bytes("hello")}}));
        response = client->get(base_url + "/apps/broken/download", {auth});
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 404);
        EXPECT_EQ(response->body, "no such app");
        // The key set is served at the host's root, outside /api/v1, and it names the key id that
        // the tool's tokens carry.
        response = client->get("https://" + domain.substr(0, domain.size() - 1) + "/.well-known/jwks.json");
        ASSERT_TRUE(response);
        EXPECT_EQ(Json::parse(response->body)["keys"][0]["kid"], "standin");

        if (by_signal) tool.send_signal(SIGTERM);
        else tool.close_input();
        // Both ways of stopping end with status 0 and remove the authority file written for the
        // ready line.
        EXPECT_EQ(tool.wait_for_exit(), 0);
        EXPECT_FALSE(fs::exists(ca_file)) << "the temporary authority file is removed";
    }
    unsetenv("CLERK_PUBLISHABLE_KEY");

    // An unknown fault kind makes the tool exit with status 2 without serving anything.
    Tool refused({"--apps", (folder.path() / "apps").string(), "--fault", "cas=bogus"});
    EXPECT_EQ(refused.wait_for_exit(), 2);
}

}  // namespace
}  // namespace corvane::testing
