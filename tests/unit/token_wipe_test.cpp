// The session token leaves no copy behind in freed memory, whole or in part: every block this process
// frees (and every block realloc would leave) while the test runs is searched for pieces of the token
// before it goes back to the allocator. The token travels as the window's page sends it (a bridge message through the shell: a
// login, get_auth_token, an installation whose download carries it, a logout) and as a script sends it
// to the headless runner (request lines read in blocks, answer lines written). The API stand-in runs as
// a program of its own (corvane-api-standin), so that its copies of the token are not ours.
//
// free and realloc are replaced in this program (glibc lets a program define them, over its own
// __libc_free and __libc_realloc); the sanitizer builds replace them too, so this test is built only
// without a sanitizer.

#include <execinfo.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <streambuf>

#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "cli/headless_runner.h"
#include "unit/child_process.h"
#include "common/wipe.h"
#include "core/backend.h"
#include "main/command_table.h"
#include "main/shell.h"
#include "sim/simulated_calculator.h"

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// What the search looks for, and what it found. Nothing here may allocate.
std::atomic<bool> g_searching{false};
char g_marker[4096];
std::size_t g_marker_size = 0;
constexpr int kKeptTraces = 8;
constexpr int kTraceDepth = 24;
std::atomic<int> g_found{0};
void* g_traces[kKeptTraces][kTraceDepth];
int g_trace_depths[kKeptTraces];
thread_local bool t_inside = false;

// Not only whole copies: a buffer that grew leaves the part of the token it held so far. Any part of 63
// bytes or more holds one of the token's consecutive 32-byte pieces whole.
constexpr std::size_t kPiece = 32;

bool holds_a_piece(const void* block, std::size_t size) {
    for (std::size_t at = 0; at + kPiece <= g_marker_size; at += kPiece)
        if (::memmem(block, size, g_marker + at, kPiece) != nullptr) return true;
    return false;
}

void search(const void* block, std::size_t size) {
    if (t_inside || g_marker_size == 0 || size < kPiece || !holds_a_piece(block, size)) return;
    t_inside = true;
    const int index = g_found.fetch_add(1);
    if (index < kKeptTraces) g_trace_depths[index] = ::backtrace(g_traces[index], kTraceDepth);
    t_inside = false;
}

}  // namespace

extern "C" void free(void* block) {
    if (block != nullptr && g_searching.load(std::memory_order_relaxed)) search(block, ::malloc_usable_size(block));
    __libc_free(block);
}

extern "C" void* realloc(void* block, std::size_t size) {
    if (block == nullptr || !g_searching.load(std::memory_order_relaxed)) return __libc_realloc(block, size);
    // Always moved, as realloc may do: the old block is freed as it is.
    const std::size_t old_size = ::malloc_usable_size(block);
    void* moved = size == 0 ? nullptr : __libc_malloc(size);
    if (size != 0 && moved == nullptr) return nullptr;
    if (moved != nullptr) std::memcpy(moved, block, std::min(old_size, size));
    search(block, old_size);
    __libc_free(block);
    return moved;
}

namespace corvane {
namespace {

// Appends without any temporary copy of what it appends.
void add(std::string& into, std::string_view text) { into.append(text.data(), text.size()); }

std::string_view token() { return {g_marker, g_marker_size}; }

// Output into room set aside beforehand: the stream itself never allocates, frees or grows.
struct FixedOutput : std::streambuf {
    explicit FixedOutput(std::vector<char>& room) { setp(room.data(), room.data() + room.size()); }
    std::string_view written() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }
};

// The stand-in program with one app; its first line names its address, key, authority and a token.
struct TokenWipe : ::testing::Test {
    std::filesystem::path apps;
    std::unique_ptr<testing::Child> standin;
    std::string base_url;
    std::string publishable_key;
    std::string ca_pem;
    sim::SimulatedBus bus;
    std::shared_ptr<sim::SimulatedCalculator> calculator;
    auth::AuthState auth;
    auth::JwksCache jwks;  // each test's stand-in has a key of its own

    void SetUp() override {
        void* warm[1];
        ::backtrace(warm, 1);  // loads what backtrace needs now, not inside free
        g_found = 0;

        std::string folder = (std::filesystem::temp_directory_path() / "corvane-token-wipe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        apps = folder;
        std::filesystem::create_directories(apps / "notes");
        { std::ofstream(apps / "notes" / "NOTES.8xv", std::ios::binary) << std::string(3000, 'n'); }
        standin = std::make_unique<testing::Child>(std::vector<std::string>{CORVANE_API_STANDIN_PATH, "--apps", apps.string()});
        std::string line = standin->read_line();
        ASSERT_FALSE(line.empty()) << "the stand-in did not start";
        auto field = [&line](std::string_view name) {
            const std::string key = "\"" + std::string(name) + "\":\"";
            const std::size_t at = line.find(key);
            if (at == std::string::npos) return std::string();
            const std::size_t start = at + key.size();
            return line.substr(start, line.find('"', start) - start);
        };
        // The token is taken out by hand (a JSON parser's own buffers would hold it unwiped).
        {
            const std::string_view key = "\"token\":\"";
            const std::size_t start = line.find(key) + key.size();
            const std::size_t end = line.find('"', start);
            ASSERT_LT(end - start, sizeof g_marker);
            std::memcpy(g_marker, line.data() + start, end - start);
            g_marker_size = end - start;
        }
        base_url = field("base_url");
        publishable_key = field("publishable_key");
        std::ifstream ca_in(field("ca_file"));
        ca_pem.assign(std::istreambuf_iterator<char>(ca_in), {});
        wipe(line);
        ASSERT_GT(g_marker_size, 100u);
        ASSERT_NE(ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);

        calculator = std::make_shared<sim::SimulatedCalculator>();
        bus.add(calculator);
    }

    void TearDown() override {
        g_searching = false;
        std::memset(g_marker, 0, sizeof g_marker);
        g_marker_size = 0;
        if (!apps.empty()) std::filesystem::remove_all(apps);
    }

    CommandTable command_table() {
        CommandDependencies dependencies(bus, auth, http::TrustSettings{ca_pem});
        dependencies.api_base_url = base_url;
        dependencies.publishable_key = publishable_key;
        dependencies.jwks = &jwks;
        return build_command_table(dependencies);
    }

    // Fails with the stacks of the frees that found the token.
    static void expect_no_copy_was_freed() {
        const int found = g_found.load();
        for (int i = 0; i < std::min(found, kKeptTraces); ++i) {
            std::fprintf(stderr, "--- a freed block held the token or a part of it; where it was freed:\n");
            ::backtrace_symbols_fd(g_traces[i], g_trace_depths[i], 2);
        }
        EXPECT_EQ(found, 0) << "freed blocks that still held the session token or a part of it (their stacks are above)";
    }
};

TEST_F(TokenWipe, NoFreedBlockHoldsTheTokenAfterLoginGetAuthTokenADownloadAndLogout) {
    const CommandTable table = command_table();
    Backend backend(table);
    Shell shell(backend, http::TrustSettings{ca_pem}, [](std::string_view) {});
    const std::string key = shell.bridge_script("__CORVANE_BRIDGE_KEY__");
    HostCallbacks callbacks = shell.callbacks();

    // One call as the page's bridge script posts it; the host wipes its copy of the message once the
    // shell has read it, as the window does.
    auto call = [&](std::string_view command, std::string_view args_before, bool with_token,
                    std::string_view args_after) {
        std::string message;
        message.reserve(256 + g_marker_size);
        add(message, R"({"key":")");
        add(message, key);
        add(message, R"(","cmd":")");
        add(message, command);
        add(message, R"(","args":{)");
        add(message, args_before);
        if (with_token) add(message, token());
        add(message, args_after);
        add(message, "}}");
        std::promise<Result<Json>> answered;
        callbacks.on_command(message, [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        wipe(message);
        return answered.get_future().get();
    };

    g_searching = true;
    auto login = call("login", R"("token":")", true, R"(")");
    // The answer is the token itself; the host wipes it once the page has it, as the test does here.
    auto asked = call("get_auth_token", "", false, "");
    const bool answered_the_token = asked && asked->is_string() && asked->get_ref<const std::string&>() == token();
    if (asked) wipe_json(*asked);
    auto install = login ? call("transfer_app", R"("appId":"notes")", false, "") : Result<Json>(fail(std::string("-")));
    auto logout = call("logout", "", false, "");
    backend.wait_idle();
    g_searching = false;

    ASSERT_TRUE(login) << login.error();
    EXPECT_TRUE(answered_the_token);
    ASSERT_TRUE(install) << install.error();
    ASSERT_TRUE(logout) << logout.error();
    EXPECT_FALSE(auth::signed_in(auth));
    EXPECT_EQ(calculator->variables().size(), 1u);  // the download did happen, with the token
    expect_no_copy_was_freed();
}

TEST_F(TokenWipe, NoFreedBlockHoldsTheTokenAfterTheRunnerReadAndAnsweredIt) {
    const CommandTable table = command_table();
    // Blocks of 7 bytes spread each line over many reads (the runner then keeps the line read so far);
    // 64 KiB blocks hold every line whole.
    for (const std::size_t block : {std::size_t{7}, std::size_t{64} << 10}) {
        std::string input;
        input.reserve(512 + g_marker_size);
        add(input, R"({"id":1,"cmd":"login","args":{"token":")");
        add(input, token());
        add(input, "\"}}\n");
        add(input, R"({"id":2,"cmd":"get_auth_token"})" "\n");
        add(input, R"({"id":3,"cmd":"logout"})" "\n");
        add(input, R"({"id":4,"cmd":"get_auth_token"})");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        wipe(input);
        std::vector<char> room(64 << 10);
        FixedOutput output(room);
        std::ostream out(&output);

        g_searching = true;
        {
            Backend backend(table);
            cli::HeadlessRunner runner(backend, out);
            EXPECT_TRUE(runner.serve(fds[0], block));
        }
        g_searching = false;
        close(fds[0]);

        const std::string_view written = output.written();
        const std::string_view expected_answers[] = {
            R"({"id":1,"cmd":"login","ok":{"authenticated":true,)",
            R"({"id":3,"cmd":"logout","ok":null})",
            R"({"id":4,"cmd":"get_auth_token","ok":null})",
        };
        for (std::string_view answer : expected_answers)
            EXPECT_NE(written.find(answer), std::string_view::npos) << answer << " (block " << block << ") in " << written;
        EXPECT_NE(written.find(R"({"id":2,"cmd":"get_auth_token","ok":")" + std::string(token()) + "\"}\n"),
                  std::string_view::npos)
            << "block " << block;
        wipe(std::span(reinterpret_cast<std::uint8_t*>(room.data()), room.size()));
        expect_no_copy_was_freed();
    }
}

}  // namespace
}  // namespace corvane
