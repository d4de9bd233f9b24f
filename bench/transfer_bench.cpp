// The work between the end of an app's download and the "transferring" event: reading the answer,
// decoding every file and checking its SHA-256, for an 8 MiB app in three files.
//
//   build/bench/corvane_transfer_bench
//
// Counters:
//   ratio_to_base64_sha256sum  time of that work / time of `base64 -d | sha256sum` over the same three
//                              Base64 texts (one pipeline per file, run in this benchmark)
//   peak_heap_over_app_size    the most heap the work holds at once beyond what was held when the body
//                              had arrived, as a multiple of the app's size (the decoded files alone are 1.0)

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "common/base64.h"
#include "common/hex.h"
#include "transfer/app_install.h"
#include "transfer/download_response.h"

// --- heap accounting for this program ---------------------------------------------------------------
namespace {
std::atomic<std::size_t> g_heap{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    std::size_t now = g_heap.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    g_heap.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace corvane;

constexpr std::size_t kAppSize = 8 << 20;
const std::size_t kFileSizes[3] = {kAppSize / 2, kAppSize / 4 + 1000, kAppSize / 4 - 1000};

struct App {
    std::string body;
    std::vector<std::string> texts;
    std::filesystem::path dir;

    App() {
        std::string files_json;
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < 3; ++i) {
            std::vector<std::uint8_t> content(kFileSizes[i]);
            for (auto& b : content) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
            unsigned char d[32];
            unsigned int n = 0;
            EVP_Digest(content.data(), content.size(), d, &n, EVP_sha256(), nullptr);
            texts.push_back(base64_encode(content, Base64Alphabet::Standard, Base64Padding::Required));
            files_json += (i ? "," : "") + std::string(R"({"data":")") + texts.back() + R"(","sha256":")" +
                          hex_bytes_lower(std::span(d, n)) + R"(","program_name":"CAS)" + std::to_string(i) + "\"}";
        }
        body = R"({"data":")" + texts[0] + R"(","sha256":"","program_name":"CAS0","files":[)" + files_json + "]}";
        dir = std::filesystem::temp_directory_path() / "corvane-transfer-bench";
        std::filesystem::create_directories(dir);
        for (std::size_t i = 0; i < 3; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << texts[i];
    }
    ~App() { std::filesystem::remove_all(dir); }
};

double seconds_of(auto&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadDecodeVerify(benchmark::State& state) {
    App app;
    double ours = 0, reference = 0;
    std::size_t peak_over = 0;
    for (auto _ : state) {
        const std::size_t baseline = g_heap.load();
        g_peak.store(baseline);
        ours += seconds_of([&] {
            auto parsed = transfer::parse_download_response(app.body);
            std::vector<usb::FileToSend> files;
            if (!parsed || !transfer::decode_and_verify(*parsed, files)) std::abort();
            benchmark::DoNotOptimize(files.data());
        });
        peak_over = std::max(peak_over, g_peak.load() - baseline);

        state.PauseTiming();
        const std::string command = "cd '" + app.dir.string() +
                                    "' && for f in f0 f1 f2; do base64 -d $f | sha256sum >/dev/null; done";
        reference += seconds_of([&] {
            if (std::system(command.c_str()) != 0) std::abort();
        });
        state.ResumeTiming();
    }
    state.counters["ratio_to_base64_sha256sum"] = ours / reference;
    state.counters["peak_heap_over_app_size"] = static_cast<double>(peak_over) / static_cast<double>(kAppSize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAppSize));
}
BENCHMARK(BM_ReadDecodeVerify)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
