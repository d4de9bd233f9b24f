// A long session holds no more memory than a short one: 1000 installations of an app through one headless
// runner, and through the demo's world as the window serves its page, leave the heap within a few MB of
// where it was after the first 50; so do large request bodies that anyone on this machine can post to the
// demo's stand-in. The heap in use is the allocator's own count of the bytes handed out and not yet
// freed (glibc's mallinfo2, or the sanitizer allocator's), so neither what the allocator keeps for
// later nor the time anything takes is measured. Each installation waits the 50 ms the calculator needs
// after the previous one, so each session takes about a minute.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's count (its header, sanitizer/allocator_interface.h, does not come with g++).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "cli/headless_runner.h"
#include "core/backend.h"
#include "demo/demo_world.h"
#include "main/command_table.h"
#include "main/shell.h"
#include "sim/simulated_calculator.h"
#include "support/api_standin.h"

namespace corvane {
namespace {

constexpr int kFirst = 50;
constexpr int kInstallations = 1000;
constexpr std::size_t kAllowedGrowth = std::size_t{3} << 20;

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The runner's answer lines, counted as they are written; nothing of them is kept but the first failure.
class AnswerCounter : public std::streambuf {
public:
    int answered_ok() const { return ok_; }
    const std::string& first_failure() const { return first_failure_; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return c;
        if (c != '\n') {
            line_ += static_cast<char>(c);
            return c;
        }
        if (!line_.starts_with(R"({"event")")) {
            if (line_.find(R"(,"ok":)") != std::string::npos) ++ok_;
            else if (first_failure_.empty()) first_failure_ = line_;
        }
        line_.clear();
        return c;
    }

private:
    std::string line_;
    int ok_ = 0;
    std::string first_failure_;
};

// Writes the lines into a pipe from a thread of its own while `serve` reads them.
void serve_lines(cli::HeadlessRunner& runner, const std::vector<std::string>& lines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&lines, in = fds[1]] {
        for (const std::string& line : lines) {
            const std::string text = line + "\n";
            for (std::size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(in, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        }
        ::close(in);
    });
    EXPECT_TRUE(runner.serve(fds[0]));
    writer.join();
    ::close(fds[0]);
}

// An app of one 10 KB file, as many apps are.
std::vector<standin::AppFile> ten_kb_app() {
    std::vector<std::uint8_t> content(10 * 1024);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return {{"TENKB", std::move(content)}};
}

std::vector<std::string> installations(int first_id, int count, std::string_view app_id) {
    std::vector<std::string> lines;
    for (int id = first_id; id < first_id + count; ++id)
        lines.push_back(R"({"id":)" + std::to_string(id) + R"(,"cmd":"transfer_app","args":{"appId":")" +
                        std::string(app_id) + R"("}})");
    return lines;
}

TEST(LongSession, ARunnerInstallingAnApp1000TimesHoldsTheMemoryItHeldAfter50) {
    // The runner's world as corvane-cli --simulate makes it, with the stand-in serving a 10 KB app.
    testing::ApiStandIn standin;
    standin.add_app("ten", ten_kb_app());
    auto config = sim::config_from_json(Json::object());
    ASSERT_TRUE(config) << config.error();
    sim::SimulatedBus bus;
    auto calculator = std::make_shared<sim::SimulatedCalculator>(*config);
    bus.add(calculator);
    auth::AuthState auth;
    auth::JwksCache jwks;
    CommandDependencies dependencies(bus, auth, http::TrustSettings{standin.ca_pem()});
    dependencies.api_base_url = standin.base_url();
    dependencies.publishable_key = standin.publishable_key();
    dependencies.jwks = &jwks;
    const CommandTable table = build_command_table(dependencies);
    Backend backend(table);
    AnswerCounter answers;
    std::ostream out(&answers);
    cli::HeadlessRunner runner(backend, out);

    std::vector<std::string> first = installations(1, kFirst, "ten");
    first.insert(first.begin(), R"({"id":0,"cmd":"login","args":{"token":")" + standin.mint_token("user_long") + R"("}})");
    serve_lines(runner, first);
    ASSERT_EQ(answers.answered_ok(), kFirst + 1) << answers.first_failure();
    const std::size_t after_first = heap_in_use();

    serve_lines(runner, installations(kFirst + 1, kInstallations - kFirst, "ten"));
    ASSERT_EQ(answers.answered_ok(), kInstallations + 1) << answers.first_failure();
    const std::size_t after_all = heap_in_use();

    std::printf("heap in use after %d installations: %.2f MiB; after %d: %.2f MiB\n", kFirst, mib(after_first),
                kInstallations, mib(after_all));
    EXPECT_LT(after_all, after_first + kAllowedGrowth);
    EXPECT_TRUE(calculator->violations().empty());
}

// Posts `size` bytes to `url` with libcurl, announced (Content-Length) or chunked; the status, or 0 when
// the server ended the connection before answering.
long post(const std::string& url, const std::string& ca_pem, const std::string& body, bool chunked) {
    CURL* handle = curl_easy_init();
    curl_slist* headers = chunked ? curl_slist_append(nullptr, "Transfer-Encoding: chunked") : nullptr;
    curl_blob authority{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authority);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    });
    long status = 0;
    if (curl_easy_perform(handle) == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return status;
}

TEST(LongSession, TheDemoInstallingAnApp1000TimesAndTakingLargeBodiesHoldsTheMemoryItHeldAfter50) {
    // The demo's world and back end as main assembles them in demo mode, with a calculator ready from the
    // start and a 10 KB app besides the demo's own (which are a few bytes each); the calls come as the
    // page's bridge script posts them.
    auto settings = demo::demo_settings(R"({"appear_after_ms": 0, "access_denied": false})");
    ASSERT_TRUE(settings) << settings.error();
    demo::DemoWorld world(std::move(*settings));
    world.server().add_app("ten", ten_kb_app());
    auth::AuthState auth;
    auth::JwksCache jwks;
    CommandDependencies dependencies(world.usb(), auth, world.trust());
    dependencies.driver = world.driver_environment();
    dependencies.api_base_url = world.server().base_url();
    dependencies.publishable_key = world.server().publishable_key();
    dependencies.jwks = &jwks;
    CommandTable table = build_command_table(dependencies);
    demo::register_demo_commands(table, world);
    Backend backend(table);
    Shell shell(backend, world.trust());
    const std::string key = shell.bridge_script("__CORVANE_BRIDGE_KEY__");
    HostCallbacks callbacks = shell.callbacks();
    auto call = [&](std::string_view command, const Json& args) {
        const Json message{{"key", key}, {"cmd", command}, {"args", args}};
        std::promise<Result<Json>> answered;
        callbacks.on_command(message.dump(), [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        return answered.get_future().get();
    };

    auto signed_in = call("demo_sign_in", {{"email", "ada@example.org"}, {"firstName", "Ada"}, {"lastName", ""}});
    ASSERT_TRUE(signed_in) << signed_in.error();
    auto login = call("login", {{"token", (*signed_in)["token"]}});
    ASSERT_TRUE(login) << login.error();
    auto install = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto installed = call("transfer_app", {{"appId", "ten"}});
            ASSERT_TRUE(installed) << installed.error();
        }
    };
    install(kFirst);
    const std::size_t after_first = heap_in_use();
    install(kInstallations - kFirst);
    const std::size_t after_all = heap_in_use();

    // Anyone on this machine may post to the stand-in's port: bodies over 1 MiB are refused unkept.
    {
        const std::string url = world.server().base_url() + "/apps/ten/download";
        const std::string body(std::size_t{8} << 20, 'b');
        for (int i = 0; i < 10; ++i) {
            const long status = post(url, world.server().ca_pem(), body, i % 2 == 1);
            EXPECT_TRUE(status == 413 || status == 0) << status;  // refused, or cut off while still sending
        }
    }
    const std::size_t after_posts = heap_in_use();

    std::printf("heap in use after %d installations: %.2f MiB; after %d: %.2f MiB; after 80 MiB posted: %.2f MiB\n",
                kFirst, mib(after_first), kInstallations, mib(after_all), mib(after_posts));
    EXPECT_LT(after_all, after_first + kAllowedGrowth);
    EXPECT_LT(after_posts, after_first + kAllowedGrowth);
    EXPECT_EQ(demo::demo_calculator_received(world)["violations"], Json::array());
    EXPECT_EQ(world.server().recent().size(), testing::kRecentRequests);
}

}  // namespace
}  // namespace corvane
