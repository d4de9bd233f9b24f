// Installing an app end to end: the stand-in API server on loopback, the simulated calculator, and
// transfer_app in between.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/api_standin.h"
#include "unit/test_support.h"
#include "support/tls_test_support.h"
#include "transfer/app_install.h"

namespace corvane::transfer {
namespace {

using sim::ReplyFault;
using sim::Stage;
using testing::AppFile;
using testing::Fault;

// Byte i is (i * 31 + seed) mod 256, so seed 1 gives 1, 32, 63, and so on. A different seed gives
// each file different contents, which lets the tests tell them apart.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return data;
}

using testing::ScopedEnv;

struct Install : ::testing::Test {
    testing::ApiStandIn standin{testing::RequestLog::Whole};  // the tests read the downloads' headers
    ScopedEnv key{"CLERK_PUBLISHABLE_KEY", standin.publishable_key()};
    ScopedEnv api{"CORVANE_API_URL", standin.base_url()};
    std::unique_ptr<testing::CalculatorBench> bench;
    std::string token;
    // The three files add up to 100 + 300 + 600 = 1000 bytes, and
    // ThreeFilesInOrderOverOneConnection uses that total for its progress numbers.
    std::vector<AppFile> one{{"CASPRGM", pattern(3000, 1)}};
    std::vector<AppFile> three{{"CAS1", pattern(100, 2)}, {"CAS2", pattern(300, 3)}, {"CAS3", pattern(600, 4)}};

    // The apps are registered and the token is minted before fresh_bench, because fresh_bench
    // copies the fixture's token into the bench.
    void SetUp() override {
        standin.add_app("cas-one", one);
        standin.add_app("cas-three", three);
        token = standin.mint_token("user_1");
        fresh_bench();
    }
    void fresh_bench(sim::CalculatorConfig config = {}) {
        bench = std::make_unique<testing::CalculatorBench>(std::move(config));
        bench->trust.extra_authority_pem = standin.ca_pem();
        ASSERT_TRUE(bench->auth.token.with([this](auto& t) { t = token; }));
    }
    // The bench supplies the context and the delivery services, so a test can swap the bench or
    // its settings before calling this.
    CommandResult install(const std::string& app_id) { return transfer_app(bench->context, bench->delivery(), app_id); }

    // "stage progress" of every event, the link's per-piece reports left out.
    std::vector<std::string> outline() const {
        // Each event becomes its stage and its progress to four decimals, such as "connecting
        // 0.0200", so the expected lists are exact strings.
        std::vector<std::string> out;
        for (const auto& p : bench->events.progress()) {
            if (p.stage == "transferring" && p.message.starts_with("Sending ")) continue;
            char value[32];
            std::snprintf(value, sizeof value, "%.4f", p.progress);
            out.push_back(p.stage + " " + value);
        }
        return out;
    }
};

TEST_F(Install, OneFileFromConnectingToComplete) {
    auto result = install("cas-one");
    ASSERT_TRUE(result) << result.error();
    // A successful install returns JSON null.
    EXPECT_EQ(result->dump(), "null");
    EXPECT_EQ(outline(), (std::vector<std::string>{"connecting 0.0200", "downloading 0.1000", "verifying 0.3000",
                                                   "transferring 0.3500", "preparing 0.3500", "handshake 0.3825",
                                                   "handshake 0.4150", "finalizing 0.9675", "complete 1.0000",
                                                   "complete 1.0000"}));
    auto progress = bench->events.progress();
    EXPECT_EQ(progress[0].message, "Connecting to calculator...");
    EXPECT_EQ(progress[1].message, "Downloading app from server...");
    EXPECT_EQ(progress[2].message, "Verifying file integrity...");
    EXPECT_EQ(progress[3].message, "Starting USB transfer to calculator...");
    EXPECT_EQ(progress.back().message, "Transfer complete!");

    auto r = bench->calculator->recording();
    ASSERT_EQ(r.contents.size(), 1u);
    EXPECT_EQ(r.contents[0], one[0].content);
    EXPECT_EQ(std::string(r.requests[0].name.begin(), r.requests[0].name.end()), "CASPRGM");
    // all_released checks that the bench has released everything the install opened, including
    // after success.
    EXPECT_TRUE(bench->all_released());

    auto downloads = standin.downloads("cas-one");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].header_count("Authorization"), 1u);
    EXPECT_EQ(downloads[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(downloads[0].header_count("User-Agent"), 0u);
}

// Each "preparing" event starts at 0.35 plus 0.65 times the bytes already sent out of the 1000 in
// all. That gives 0.35, then 0.35 + 0.065 = 0.415 after CAS1, then 0.35 + 0.26 = 0.61 after CAS1
// and CAS2.
TEST_F(Install, ThreeFilesInOrderOverOneConnection) {
    auto result = install("cas-three");
    ASSERT_TRUE(result) << result.error();
    auto progress = bench->events.progress();
    EXPECT_EQ(progress[3].message, "Starting USB transfer of 3 files to calculator...");
    std::vector<double> starts;
    for (const auto& p : progress)
        if (p.stage == "preparing") starts.push_back(p.progress);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_DOUBLE_EQ(starts[0], 0.35);
    EXPECT_DOUBLE_EQ(starts[1], 0.35 + 0.65 * 100 / 1000);
    EXPECT_DOUBLE_EQ(starts[2], 0.35 + 0.65 * 400 / 1000);
    auto r = bench->calculator->recording();
    ASSERT_EQ(r.contents.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.contents[i], three[i].content) << i;
    // One claim for three files shows that the connection is kept open from one file to the next.
    EXPECT_EQ(r.claims, 1u);
    EXPECT_EQ(progress.back().stage, "complete");
}

TEST_F(Install, TheAppIdStaysOnePathSegment) {
    standin.add_app("../admin", one);
    standin.add_app("x?y#z", one);
    for (const char* id : {"../admin", "x?y#z"}) {
        // A new bench for each id keeps the first id's events and recordings out of the second.
        fresh_bench();
        auto result = install(id);
        ASSERT_TRUE(result) << id << ": " << result.error();
        EXPECT_EQ(standin.downloads(id).size(), 1u) << id;
    }
}

TEST_F(Install, DownloadFailures) {
    using K = Fault::Kind;
    const std::string parse = "Failed to parse download response: ";
    struct Case {
        const char* what;
        Fault fault;
        std::string error;  // exact, or a prefix when it ends with "..."
    };
    // Unless a file index is given, the fault applies to the first file.
    auto fault = [](K kind, std::size_t file = 0) {
        Fault f;
        f.kind = kind;
        f.file = file;
        return f;
    };
    Fault not_found = fault(K::status);
    not_found.status = 404;
    not_found.body = "no such app";
    not_found.content_type = "text/plain";
    // The status is left unset, and this case expects the answer to be 500 Internal Server Error.
    Fault server_error = fault(K::status);
    server_error.body = R"({"error":"database down"})";
    Fault wrong_type = fault(K::wrong_type, 1);
    wrong_type.member = "sha256";
    // A long error page, not in UTF-8: its beginning, made valid, with a mark that it goes on.
    Fault long_page = fault(K::status);
    long_page.status = 502;
    long_page.content_type = "text/html";
    // The body is 1008 bytes. The expected excerpt is 500 characters, counting the ellipsis: the
    // replacement for 0xFF, then "<html>" (6), then 492 x's, then the ellipsis.
    long_page.body = "\xFF<html>" + std::string(1000, 'x');
    const std::string long_page_text =
        "Download failed (502 Bad Gateway): \xEF\xBF\xBD<html>" + std::string(492, 'x') + "\xE2\x80\xA6";
    // Sending the roughly 1.4 KiB answer in 16-byte chunks with 100 ms pauses takes far longer
    // than the 500 ms limit set in the loop.
    Fault slow = fault(K::slow_body);
    slow.pause = std::chrono::milliseconds(100);
    slow.chunk_size = 16;
    const Case cases[] = {
        {"404 with a body", not_found, "Download failed (404 Not Found): no such app"},
        {"500", server_error, R"(Download failed (500 Internal Server Error): {"error":"database down"})"},
        {"long error page", long_page, long_page_text},
        {"truncated", fault(K::truncated_json), parse + "unexpected end of the text inside a string..."},
        {"malformed", fault(K::malformed_json), parse + "expected a string key..."},
        {"trailing garbage", fault(K::trailing_garbage), parse + "trailing characters at line 2 column 1"},
        {"no program_name", fault(K::missing_program_name), parse + "missing field \"program_name\""},
        {"wrong type", wrong_type, parse + "invalid type for \"sha256\" in files[1]: expected a string"},
        {"wrong digest", fault(K::wrong_digest, 1), "Integrity check failed for CAS2. Expected SHA-256 ..."},
        {"upper-case digest", fault(K::uppercase_digest, 2), "Integrity check failed for CAS3. Expected SHA-256 ..."},
        {"line break", fault(K::base64_line_break, 1), "Failed to decode CAS2: invalid character byte 0x0A at offset ..."},
        {"unpadded", fault(K::base64_unpadded, 0), "Failed to decode CAS1: invalid input length"},
        {"slow body", slow, parse + "Operation timed out..."},
        // last: it replaces the app's files
        {"over the size limit", Fault{}, parse + "the answer is larger than the 4 KiB allowed"},
    };
    for (const Case& c : cases) {
        // set_fault replaces the previous case's fault, so each case tests one fault only.
        standin.set_fault("cas-three", c.fault);
        fresh_bench();
        // The low limits make the timeout and size cases quick to reach.
        bench->download_time_limit = std::chrono::milliseconds(500);
        bench->download_body_limit = 4096;  // the three files' answer takes about 1.4 KiB
        // The 4000-byte file would take 5336 bytes as base64 alone, which is more than the 4096
        // allowed.
        if (c.error.ends_with("4 KiB allowed")) standin.add_app("cas-three", {{"BIG", pattern(4000, 5)}});
        auto result = install("cas-three");
        ASSERT_FALSE(result) << c.what;
        // The three dots are dropped, and the rest must begin the error.
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.what << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
        auto progress = bench->events.progress();
        EXPECT_EQ(progress.back().stage, "error") << c.what;
        // An error event has progress 0 and repeats the returned error word for word.
        EXPECT_EQ(progress.back().progress, 0.0);
        EXPECT_EQ(progress.back().message, result.error());
        EXPECT_EQ(bench->calculator->recording().requests.size(), 0u) << c.what;  // nothing was sent
        EXPECT_TRUE(bench->all_released()) << c.what;  // the connection opened before the download is closed
    }
}

// The limit the program sets for the download's answer, 16 MiB, where it is set: an answer of exactly
// that size is read (and then refused for what it holds), one byte more is refused for its size.
TEST_F(Install, TheDownloadAnswerMayHoldAtMost16MiB) {
    // The default limit is 16 << 20 = 16,777,216 bytes. kDownloadBodyLimit must equal it, or the
    // loop below tests some other size.
    ASSERT_EQ(bench->download_body_limit, std::size_t{16} << 20);
    testing::TestAuthority authority = testing::make_test_authority();
    // This server sends any body the test gives it, so it uses its own authority, and the bench
    // must trust that authority too.
    testing::HttpsTestServer server{authority};
    bench->trust.extra_authority_pem = authority.ca_pem;
    transfer::DeliveryServices delivery = bench->delivery();
    delivery.api_base_url = "https://" + server.host_port() + "/api/v1";
    const std::string too_large = "Failed to parse download response: the answer is larger than the 16 MiB allowed";
    // Both ways of sending the body are tried: with its length known in advance, and chunked with
    // no length.
    for (const bool chunked : {false, true}) {
        for (const std::size_t size : {kDownloadBodyLimit, kDownloadBodyLimit + 1}) {
            SCOPED_TRACE(std::string(chunked ? "chunked, " : "with its length, ") + std::to_string(size) + " bytes");
            server.answer_with("/api/v1/apps/big/download", [size, chunked](const testing::RequestRecord&) {
                testing::TestResponse response;
                // A body of spaces only holds no JSON, so a body of the allowed size still fails,
                // but when it is parsed rather than when it is read.
                response.body = std::string(size, ' ');
                response.chunked = chunked;
                return response;
            });
            auto result = transfer_app(bench->context, delivery, "big");
            ASSERT_FALSE(result);
            if (size > kDownloadBodyLimit) {
                EXPECT_EQ(result.error(), too_large);
            } else {
                EXPECT_TRUE(result.error().starts_with("Failed to parse download response: ")) << result.error();
                EXPECT_NE(result.error(), too_large);
            }
        }
    }
}

TEST_F(Install, FailuresBeforeTheDownload) {
    // Not signed in: the only event is the error, and the calculator is not touched.
    ASSERT_TRUE(bench->auth.token.with([](auto& t) { t.reset(); }));
    auto result = install("cas-one");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not authenticated. Please log in first.");
    EXPECT_EQ(outline(), (std::vector<std::string>{"error 0.0000"}));
    EXPECT_EQ(bench->calculator->recording().opens, 0u);

    // No calculator: connecting, then the error; no request reaches the server.
    fresh_bench();
    bench->calculator->unplug();
    result = install("cas-one");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string(usb::kCalculatorNotFound));
    EXPECT_EQ(outline(), (std::vector<std::string>{"connecting 0.0200", "error 0.0000"}));
    EXPECT_EQ(standin.downloads("cas-one").size(), 0u);

    // A token the server no longer accepts.
    token = standin.mint_token("user_1", std::chrono::seconds(-60));
    fresh_bench();
    result = install("cas-one");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Download failed (401 Unauthorized): ")) << result.error();
}

TEST_F(Install, NoResponse) {
    struct Case {
        const char* what;
        std::string base;
    };
    // The plain server is given RequestLog::Whole, so the check after the loop can tell whether
    // any request reached it.
    testing::PlainHttpTestServer plain{testing::RequestLog::Whole};
    const Case cases[] = {
        {"nobody listening", "https://127.0.0.1:1/api/v1"},
        {"plain http", plain.url("/api/v1")},
    };
    for (const Case& c : cases) {
        // The URL is changed for this case only, before the bench is built and the install runs.
        ScopedEnv base("CORVANE_API_URL", c.base);
        fresh_bench();
        auto result = install("cas-one");
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().starts_with("Failed to download app: ")) << result.error();
        EXPECT_TRUE(bench->all_released());
    }
    EXPECT_EQ(plain.received().size(), 0u);  // refused before connecting
}

TEST_F(Install, LinkFailures) {
    const std::string rejected =
        "The calculator rejected the file data (DUSB error 0x0022). Make sure it is on the home screen (not inside "
        "an app, menu, or a running program) and has enough free memory, then try again.";
    // The second of three files refused twice: the first stays installed, the third is not attempted.
    sim::CalculatorConfig twice;
    // As the comment above says, this fault refuses the second file's contents twice with error
    // code 0x0022.
    twice.faults = {{Stage::Contents, ReplyFault::error_packet(0x0022), 1, 2}};
    fresh_bench(twice);
    auto result = install("cas-three");
    ASSERT_FALSE(result);
    // The message holds both attempts' errors, each turned into the same advice sentence.
    EXPECT_EQ(result.error(), "USB transfer failed: Transfer failed twice. First attempt: " + rejected + " Retry: " + rejected);
    auto r = bench->calculator->recording();
    std::vector<std::string> announced;
    for (const auto& q : r.requests) announced.emplace_back(q.name.begin(), q.name.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"CAS1", "CAS2", "CAS2"}));  // CAS3 never announced
    EXPECT_EQ(bench->events.progress().back().stage, "error");
    EXPECT_TRUE(bench->all_released());

    // Unplugged while waiting to retry.
    sim::CalculatorConfig once;
    // This time the first attempt on file 0 is refused only once, so a retry is due.
    once.faults = {{Stage::Contents, ReplyFault::error_packet(0x0022), 0, 1}};
    fresh_bench(once);
    // on_sleep runs while the install waits to retry, so the reconnect finds no calculator.
    bench->on_sleep = [this] { bench->calculator->unplug(); };
    result = install("cas-one");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "USB transfer failed: Transfer failed: " + rejected +
                                  " Reconnecting for a retry also failed: " + std::string(usb::kCalculatorNotFound));
}

// A bus whose listing throws: the worker that opens the calculator dies.
class BrokenBus final : public usb::UsbBackend {
public:
    // It throws instead of returning an error result, so the failure reaches the worker as an
    // exception.
    usb::UsbResult<std::vector<std::shared_ptr<usb::Device>>> devices() override {
        throw std::runtime_error("bus exploded");
    }
};

TEST_F(Install, AWorkerThatDiesBecomesUsbTaskFailed) {
    BrokenBus broken;
    // delivery(&broken) puts this bus under the install in place of the bench's own.
    auto result = transfer_app(bench->context, bench->delivery(&broken), "cas-one");
    ASSERT_FALSE(result);
    // The worker's exception becomes an ordinary error, with its what() text in parentheses.
    EXPECT_EQ(result.error(), "USB task failed: the worker stopped with an unexpected error (bus exploded)");
    EXPECT_EQ(outline(), (std::vector<std::string>{"connecting 0.0200", "error 0.0000"}));
    // The calculator is opened before the download, so no download is requested when opening
    // fails.
    EXPECT_EQ(standin.downloads("cas-one").size(), 0u);
}

}  // namespace
}  // namespace corvane::transfer
