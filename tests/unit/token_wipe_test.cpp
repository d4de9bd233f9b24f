// The session token leaves no copy behind in freed memory: every block this process frees (and every
// block realloc would leave) while the test runs is searched for the token before it goes back to the
// allocator. The token travels as the window's page sends it: a bridge message through the shell, a
// login, an installation whose download carries it, a logout. The API stand-in runs as a program of its
// own (corvane-api-standin), so that its copies of the token are not ours.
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

#include "auth/auth_state.h"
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

void search(const void* block, std::size_t size) {
    if (t_inside || g_marker_size == 0 || size < g_marker_size) return;
    if (::memmem(block, size, g_marker, g_marker_size) == nullptr) return;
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

TEST(TokenWipe, NoFreedBlockHoldsTheTokenAfterLoginADownloadAndLogout) {
    void* warm[1];
    ::backtrace(warm, 1);  // loads what backtrace needs now, not inside free

    // The stand-in program with one app; its first line names its address, key, authority and a token.
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-token-wipe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path apps = folder;
    std::filesystem::create_directories(apps / "notes");
    { std::ofstream(apps / "notes" / "NOTES.8xv", std::ios::binary) << std::string(3000, 'n'); }
    testing::Child standin({CORVANE_API_STANDIN_PATH, "--apps", apps.string()});
    std::string line = standin.read_line();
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
    const std::string base_url = field("base_url");
    const std::string publishable_key = field("publishable_key");
    std::ifstream ca_in(field("ca_file"));
    const std::string ca_pem((std::istreambuf_iterator<char>(ca_in)), {});
    wipe(line);
    ASSERT_GT(g_marker_size, 100u);
    ASSERT_NE(ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);

    sim::SimulatedBus bus;
    auto calculator = std::make_shared<sim::SimulatedCalculator>();
    bus.add(calculator);
    auth::AuthState auth;
    CommandDependencies dependencies(bus, auth, http::TrustSettings{ca_pem});
    dependencies.api_base_url = base_url;
    dependencies.publishable_key = publishable_key;
    const CommandTable table = build_command_table(dependencies);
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
        if (with_token) add(message, std::string_view(g_marker, g_marker_size));
        add(message, args_after);
        add(message, "}}");
        std::promise<Result<Json>> answered;
        callbacks.on_command(message, [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        wipe(message);
        return answered.get_future().get();
    };

    g_searching = true;
    auto login = call("login", R"("token":")", true, R"(")");
    auto install = login ? call("transfer_app", R"("appId":"notes")", false, "") : Result<Json>(fail(std::string("-")));
    auto logout = call("logout", "", false, "");
    backend.wait_idle();
    g_searching = false;

    ASSERT_TRUE(login) << login.error();
    ASSERT_TRUE(install) << install.error();
    ASSERT_TRUE(logout) << logout.error();
    EXPECT_FALSE(auth::signed_in(auth));
    ASSERT_EQ(calculator->recording().contents.size(), 1u);  // the download did happen, with the token

    const int found = g_found.load();
    for (int i = 0; i < std::min(found, kKeptTraces); ++i) {
        std::fprintf(stderr, "--- a freed block held the token; where it was freed:\n");
        ::backtrace_symbols_fd(g_traces[i], g_trace_depths[i], 2);
    }
    EXPECT_EQ(found, 0) << "freed blocks that still held the session token (their stacks are above)";
    std::memset(g_marker, 0, sizeof g_marker);
    std::filesystem::remove_all(apps);
}

}  // namespace
}  // namespace corvane
