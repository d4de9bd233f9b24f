#pragma once

// Stand-ins for the seams of driver management: a kit whose answers depend on the fake clock's time,
// an elevation that records its checks and launches and plays the installer's part, a clock that only
// counts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/system_folders.h"
#include "driver/environment.h"

namespace corvane::driver::testing {

class FakeClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        now += duration;
    }
    std::vector<std::chrono::milliseconds> sleeps;
    std::chrono::milliseconds now{0};
};

// The kit shows `before`; once `switched` (by the installation) and from `back_at` on the fake clock on,
// it shows `after`, if given.
struct KitView {
    Result<std::vector<DeviceEntry>> entries = std::vector<DeviceEntry>{};
    OpenOutcome open = OpenOutcome::Opened;
};

class FakeKit final : public DeviceKit {
public:
    explicit FakeKit(const FakeClock& clock) : clock_(clock) {}
    Result<std::vector<DeviceEntry>> list_calculators() override {
        ++listings;
        return view().entries;
    }
    OpenOutcome try_open() override {
        ++opens;
        return view().open;
    }
    Result<int> install(const DeviceEntry& entry) override {
        installed.push_back(entry);
        return install_result;
    }

    KitView before;
    std::optional<KitView> after;
    std::chrono::milliseconds back_at{0};
    bool switched = false;
    Result<int> install_result = 0;
    int listings = 0;
    int opens = 0;
    std::vector<DeviceEntry> installed;

private:
    const KitView& view() const { return after && switched && clock_.now >= back_at ? *after : before; }
    const FakeClock& clock_;
};

class FakeElevation final : public Elevation {
public:
    Result<> check_program(const std::filesystem::path& program) override {
        checked.push_back(program);
        return allowed;
    }
    std::expected<InstallerRun, LaunchError> run_elevated(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments) override {
        launches.push_back({program, arguments});
        if (on_launch) on_launch();
        if (!outcome) return std::unexpected(outcome.error());
        return InstallerRun{*outcome, output};
    }
    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;
    };
    std::vector<std::filesystem::path> checked;
    std::vector<Launch> launches;
    Result<> allowed;                           // what check_program answers
    std::expected<int, LaunchError> outcome = 0;
    std::string output;                         // what the "installer" writes on its standard output
    std::function<void()> on_launch;
};

class FakePaths final : public SystemPaths {
public:
    Result<std::filesystem::path> executable() override { return executable_result; }
    Result<std::filesystem::path> executable_result = std::filesystem::path("/opt/corvane/corvane");
};

// A directory of the test's own, removed at the end.
class TempDir {
public:
    // Under a random name, made new (create_directory answers false for a name already taken).
    TempDir() {
        auto folder = temporary_folder();
        if (!folder) throw std::runtime_error(folder.error());
        std::random_device random;
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            std::filesystem::path candidate = *folder / ("corvane-driver-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) path_ = candidate;
        }
        if (path_.empty()) throw std::runtime_error("no free name for a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::driver::testing
