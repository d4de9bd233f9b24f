/*
 * Tests the retried file transfer, the multi-file send and the send-file command against the
 * simulated calculator on a CalculatorBench. Faults are set per protocol stage; a StageFault's
 * last two numbers pick which occurrences of that stage fail (0, 1 is the first only, 1, 2 the
 * second and third), and with none given every attempt fails. The Retry fixture replaces real
 * sleeping with a callback that records each wait and can unplug or replug the calculator between
 * attempts. SendFiles builds on it to read back each file's share of the progress bar, and
 * SendFileCommand drives the command entry point through the bench's own context and link.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "unit/test_support.h"
#include "usb/calculator_commands.h"
#include "usb/file_transfer.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using sim::StageFault;
using testing::CalculatorBench;

// Expected text when no calculator can be opened, shared by the retry and command tests.
const std::string kNotFound(kCalculatorNotFound);
// Expected text for an error packet 0x0022 during the contents stage; it ends with a full stop, so
// the combined messages below append " Retry: " straight after it.
const std::string kRejectedData =
    "The calculator rejected the file data (DUSB error 0x0022). Make sure it is on the home screen (not inside an "
    "app, menu, or a running program) and has enough free memory, then try again.";
const std::string kTruncated = "Received a truncated virtual packet from the calculator";

// Bytes that claim to be a calculator file and are not one.
std::vector<std::uint8_t> damaged_file() {
    // A valid-looking header padded to 80 bytes; the tests expect validation to report that the
    // data section's length does not match the size.
    std::vector<std::uint8_t> file{'*', '*', 'T', 'I', '8', '3', 'F', '*'};
    file.resize(80, 0x11);
    return file;
}
// Names BROKEN because send_files reports the file's own name; the command test expects the same
// sentence with NOTES.
const std::string kDamaged =
    "BROKEN is not a valid calculator file: its data section's length does not match the file's size.";

// Byte i is i * 13 + seed modulo 256, so seed 1 gives 1, 14, 27, …; different seeds make each
// file's contents distinguishable in the recording.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return data;
}

CalculatorConfig faults(std::vector<StageFault> f) {
    CalculatorConfig c;
    c.faults = std::move(f);
    return c;
}

// bench is held by pointer so use() can swap in a differently configured calculator; the timing
// lambda captures this, not the bench, so it stays valid across swaps.
struct Retry : ::testing::Test {
    std::unique_ptr<CalculatorBench> bench = std::make_unique<CalculatorBench>();
    std::vector<std::chrono::milliseconds> waits;
    std::function<void()> during_wait;
    // A 1500 ms retry delay whose sleep only records the wait and then runs during_wait, letting a
    // test change the calculator exactly between the two attempts.
    RetryTiming timing{std::chrono::milliseconds(1500), [this](std::chrono::milliseconds d) {
                           waits.push_back(d);
                           if (during_wait) during_wait();
                       }};

    void use(CalculatorConfig config) { bench = std::make_unique<CalculatorBench>(std::move(config)); }
    Result<CalculatorConnection> transfer(std::span<const std::uint8_t> data, double start = 0.0, double end = 1.0) {
        return transfer_with_retry(bench->bus, std::nullopt, "PROG", data, &bench->events, start, end, timing);
    }
};

TEST_F(Retry, AFailedFirstAttemptIsRetriedOverAFreshConnection) {
    // Only the first contents stage fails, so the second attempt over a new connection succeeds.
    use(faults({{Stage::Contents, ReplyFault::virtual_packet(0x0012, {}), 0, 1}}));
    auto data = pattern(3000);
    auto connection = transfer(data);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_TRUE(connection->is_open());  // handed back for the next file
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}));

    auto progress = bench->events.progress();
    auto retrying = std::find_if(progress.begin(), progress.end(), [](auto& p) { return p.stage == "retrying"; });
    ASSERT_NE(retrying, progress.end());
    EXPECT_EQ(retrying->message,
              "Transfer failed (Protocol error during file data: expected virtual packet 0xAA00, got 0x0012). "
              "Retrying...");
    // The retrying event resets progress to zero before the sequence starts over.
    EXPECT_EQ(retrying->progress, 0.0);
    EXPECT_EQ(std::next(retrying)->stage, "preparing");  // the whole sequence again
    EXPECT_EQ(progress.back().stage, "complete");
    auto r = bench->calculator->recording();
    EXPECT_EQ(r.claims, 2u);  // the failed connection was closed and a new one opened
    ASSERT_EQ(r.contents.size(), 2u);
    // The first recorded contents is the failed attempt; the second must be the whole file.
    EXPECT_TRUE(r.contents[1] == data);
    // The returned connection stays open until the caller closes it, and only then is everything
    // released.
    connection->close();
    EXPECT_TRUE(bench->all_released());
}

TEST_F(Retry, CombinedMessages) {
    struct Case {
        const char* what;
        std::vector<StageFault> faults;
        bool unplug_during_wait;
        std::string error;
    };
    const Case cases[] = {
        {"both attempts refused", {{Stage::Contents, ReplyFault::error_packet(0x0022)}}, false,
         "Transfer failed twice. First attempt: " + kRejectedData + " Retry: " + kRejectedData},
        // an inner message without a full stop is followed directly by the template's next words
        {"both truncated", {{Stage::Contents, ReplyFault::raw_bytes(testing::bytes("00 00 00 02 04 00 00"))}}, false,
         "Transfer failed twice. First attempt: " + kTruncated + " Retry: " + kTruncated},
        {"unplugged during the wait", {{Stage::Contents, ReplyFault::error_packet(0x0022)}}, true,
         "Transfer failed: " + kRejectedData + " Reconnecting for a retry also failed: " + kNotFound},
    };
    for (const Case& c : cases) {
        use(faults(c.faults));
        waits.clear();
        // Both waits and during_wait persist across iterations, so each case resets them;
        // otherwise the unplug would carry into later cases.
        during_wait = c.unplug_during_wait ? std::function<void()>([this] { bench->calculator->unplug(); }) : nullptr;
        auto connection = transfer(pattern(100));
        ASSERT_FALSE(connection) << c.what;
        EXPECT_EQ(connection.error(), c.error) << c.what;
        // Exactly one wait per case: a failed retry is final.
        EXPECT_EQ(waits.size(), 1u) << c.what;
        EXPECT_TRUE(bench->all_released()) << c.what;
    }
}

// The calculator is absent for the first open and back for the second, so the retry covers a
// failed open as well as a failed transfer.
TEST_F(Retry, OpeningThatFailsFirstIsRetriedToo) {
    bench->calculator->unplug();
    during_wait = [this] { bench->calculator->replug(); };
    auto connection = transfer(pattern(10));
    ASSERT_TRUE(connection) << connection.error();
    auto progress = bench->events.progress();
    ASSERT_FALSE(progress.empty());
    // The failed open emits no progress before the retrying event.
    EXPECT_EQ(progress.front().stage, "retrying");
    EXPECT_EQ(progress.front().message, "Transfer failed (" + kNotFound + "). Retrying...");
}

struct SendFiles : Retry {
    std::vector<FileToSend> files;
    // The files share the progress range 0.35 to 1.0.
    Result<> send() { return send_files(bench->bus, std::nullopt, files, &bench->events, timing, {0.35, 1.0}); }
    std::vector<std::pair<double, double>> windows() {
        // Each file's window, from its "preparing" to its "complete".
        std::vector<std::pair<double, double>> out;
        for (const auto& p : bench->events.progress()) {
            if (p.stage == "preparing") out.push_back({p.progress, p.progress});
            // Assumes every complete follows a preparing; out.back() on an empty vector would be
            // undefined.
            if (p.stage == "complete") out.back().second = p.progress;
        }
        return out;
    }
};

// Windows are shared by byte count: 4000 bytes over a span of 0.65 give A 1000/4000 × 0.65 =
// 0.1625 (0.35 to 0.5125), the empty B a zero-width window there, and C the remaining 0.4875 up to
// 1.0.
TEST_F(SendFiles, SharesTheProgressBySizeOverOneConnection) {
    files = {{"A", pattern(1000)}, {"B", {}}, {"C", pattern(3000)}};
    ASSERT_TRUE(send());
    auto w = windows();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_DOUBLE_EQ(w[0].first, 0.35);
    EXPECT_DOUBLE_EQ(w[0].second, 0.5125);
    EXPECT_DOUBLE_EQ(w[1].first, 0.5125);
    EXPECT_DOUBLE_EQ(w[1].second, 0.5125);
    EXPECT_DOUBLE_EQ(w[2].first, 0.5125);
    EXPECT_DOUBLE_EQ(w[2].second, 1.0);
    auto r = bench->calculator->recording();
    // One claim means all three files went over a single connection.
    EXPECT_EQ(r.claims, 1u);
    EXPECT_EQ(r.contents.size(), 3u);
    EXPECT_EQ(r.contents[2], pattern(3000));
    // After sending, every file buffer has been overwritten with zeros.
    for (const auto& f : files) EXPECT_TRUE(std::all_of(f.data.begin(), f.data.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(bench->all_released());
}

// With zero total bytes every window has zero width at the start of the range instead of a
// division by zero.
TEST_F(SendFiles, NothingToSendStillGivesEveryFileTheSameWindow) {
    files = {{"A", {}}, {"B", {}}};
    ASSERT_TRUE(send());
    for (auto [from, to] : windows()) {
        EXPECT_DOUBLE_EQ(from, 0.35);
        EXPECT_DOUBLE_EQ(to, 0.35);
    }
}

TEST_F(SendFiles, AFileThatFailsTwiceStopsTheRestAndEveryBufferIsZeroed) {
    // The second file's contents are refused twice (its occurrences 2 and 3 of the contents stage).
    use(faults({{Stage::Contents, ReplyFault::error_packet(0x0022), 1, 2}}));
    // Different seeds keep the three files' contents apart.
    files = {{"ONE", pattern(500, 3)}, {"TWO", pattern(700, 5)}, {"THREE", pattern(900, 7)}};
    auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Transfer failed twice. First attempt: " + kRejectedData + " Retry: " + kRejectedData);
    auto r = bench->calculator->recording();
    ASSERT_EQ(r.requests.size(), 3u);  // ONE, TWO, TWO again: THREE never announced
    EXPECT_EQ(std::string(r.requests[2].name.begin(), r.requests[2].name.end()), "TWO");
    for (const auto& f : files) {
        ASSERT_FALSE(f.data.empty()) << f.name;  // still there to be released by the owner...
        EXPECT_TRUE(std::all_of(f.data.begin(), f.data.end(), [](auto b) { return b == 0; })) << f.name;  // ...zeroed
    }
    EXPECT_TRUE(bench->all_released());
}

// Validation of all files happens first: even the valid ONE ahead of BROKEN is not sent, no device
// is opened and no wait is taken.
TEST_F(SendFiles, ADamagedFileIsFoundBeforeAnythingIsSent) {
    files = {{"ONE", pattern(500, 3)}, {"BROKEN", damaged_file()}, {"THREE", pattern(900, 7)}};
    auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), kDamaged);  // neither retried nor wrapped
    EXPECT_EQ(bench->calculator->recording().opens, 0u);
    EXPECT_TRUE(waits.empty());
    for (const auto& f : files)
        EXPECT_TRUE(std::all_of(f.data.begin(), f.data.end(), [](auto b) { return b == 0; })) << f.name;
}

struct SendFileCommand : ::testing::Test {
    CalculatorBench bench;
    // Any non-empty token counts as signed in for these tests.
    void sign_in() { ASSERT_TRUE(bench.auth.token.with([](auto& t) { t = "header.claims.signature"; })); }
    CommandResult call(std::vector<std::uint8_t> data) { return send_file(bench.context, bench.link(), "NOTES", std::move(data)); }
};

TEST_F(SendFileCommand, SendsWithProgressFromStartToFinish) {
    sign_in();
    auto result = call(pattern(20));
    ASSERT_TRUE(result) << result.error();
    // Success answers JSON null.
    EXPECT_EQ(result->dump(), "null");
    // The handshake stage is reported twice before the data goes out.
    EXPECT_EQ(bench.events.stages(), (std::vector<std::string>{"preparing", "handshake", "handshake", "transferring",
                                                               "finalizing", "complete"}));
    EXPECT_EQ(bench.events.progress().back().progress, 1.0);
    EXPECT_TRUE(bench.all_released());
}

TEST_F(SendFileCommand, FailuresEndWithAnErrorEvent) {
    struct Case {
        const char* what;
        bool signed_in;
        std::vector<std::uint8_t> data;
        bool plugged_in;
        std::string error;
        std::size_t opens;
    };
    const Case cases[] = {
        {"signed out", false, pattern(20), true, "Not authenticated. Please log in before transferring files.", 0},
        {"empty", true, {}, true, "The file is empty and cannot be transferred.", 0},
        {"unplugged", true, pattern(20), false, kNotFound, 0},  // the first open fails: no retry is involved
        {"a damaged calculator file", true, damaged_file(), true,
         "NOTES is not a valid calculator file: its data section's length does not match the file's size.", 0},
    };
    // A fresh bench per case keeps one case's sign-in, unplugging and events out of the next.
    for (const Case& c : cases) {
        CalculatorBench fresh;
        if (c.signed_in) {
            ASSERT_TRUE(fresh.auth.token.with([](auto& t) { t = "t"; }));
        }
        if (!c.plugged_in) fresh.calculator->unplug();
        auto result = send_file(fresh.context, fresh.link(), "NOTES", c.data);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
        auto progress = fresh.events.progress();
        // Each failure yields exactly one event, the error at progress 0 carrying the returned
        // message.
        ASSERT_EQ(progress.size(), 1u) << c.what;
        EXPECT_EQ(progress[0].stage, "error");
        EXPECT_EQ(progress[0].progress, 0.0);
        EXPECT_EQ(progress[0].message, c.error);
        // Every case fails before any device is opened, the unplugged one included, so no retry
        // wait is ever taken.
        EXPECT_EQ(fresh.calculator->recording().opens, c.opens) << c.what;
        EXPECT_TRUE(fresh.sleeps.empty());
    }
}

TEST_F(SendFileCommand, ARetryThatSucceedsAnswersNull) {
    // Only the first request-to-send fails; the bench's own timing records the single 1500 ms
    // wait.
    bench.calculator->set_config(faults({{Stage::RequestToSend, ReplyFault::virtual_packet(0x0012, {}), 0, 1}}));
    sign_in();
    auto result = call(pattern(100));
    ASSERT_TRUE(result) << result.error();
    auto stages = bench.events.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "retrying"), 1);
    EXPECT_EQ(stages.back(), "complete");
    EXPECT_EQ(bench.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}));
    EXPECT_TRUE(bench.all_released());
}

// A bus whose listing throws: the worker dies, and the command says so.
class BrokenBus final : public UsbBackend {
public:
    // Listing devices throws instead of returning an error result.
    UsbResult<std::vector<std::shared_ptr<Device>>> devices() override { throw std::runtime_error("bus exploded"); }
};

TEST_F(SendFileCommand, AWorkerThatDiesBecomesUsbTaskFailed) {
    BrokenBus broken;
    sign_in();
    // The exception escapes the worker and is turned into the error text with the exception's
    // message in parentheses, and the last event is still an error.
    auto result = send_file(bench.context, bench.link(&broken), "NOTES", pattern(5));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "USB task failed: the worker stopped with an unexpected error (bus exploded)");
    EXPECT_EQ(bench.events.progress().back().stage, "error");
}

}  // namespace
}  // namespace corvane::usb
