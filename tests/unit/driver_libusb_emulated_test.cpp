// The driver check on Linux through the system's libusb, against a calculator on an emulated USB bus.
// What decides on Linux is whether this user may open the calculator's device node, so each check
// runs in a child process that gave up CAP_DAC_OVERRIDE (the tests run as root, who may open anything
// otherwise) and starts its own libusb there.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "driver/driver.h"
#include "sim/simulated_calculator.h"
#include "usb/libusb_backend.h"
#include "sim/usb_emulation.h"

namespace corvane::driver {
namespace {

std::shared_ptr<sim::SimulatedCalculator> the_calculator;
std::unique_ptr<sim::EmulatedUsbBus> the_bus;

class EmulatedBus final : public ::testing::Environment {
public:
    void SetUp() override {
        the_calculator = std::make_shared<sim::SimulatedCalculator>();
        auto bus = sim::EmulatedUsbBus::create({the_calculator});
        ASSERT_TRUE(bus) << bus.error();
        the_bus = std::move(*bus);
    }
    void TearDown() override {
        the_bus.reset();
        the_calculator.reset();
    }
};

const ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new EmulatedBus);

bool drop_dac_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The check as the program makes it, in a child without CAP_DAC_OVERRIDE: the status's JSON text.
std::string check_without_dac_override() {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!drop_dac_override()) ::_exit(3);
        usb::LibusbBackend usb;
        auto environment = make_system_driver_environment(usb);
        std::string json = check_driver(*environment).to_json().dump();
        ssize_t written = ::write(fds[1], json.data(), json.size());
        ::_exit(written == static_cast<ssize_t>(json.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string out;
    char chunk[512];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed with status " + std::to_string(status);
    return out;
}

class DriverCheckEmulated : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim::umockdev_preload_loaded()) << "run with LD_PRELOAD=" << sim::umockdev_preload();
        plug(true);
    }
    void TearDown() override {
        plug(true);
        ::chmod(node().c_str(), 0666);
    }
    void plug(bool in) {
        if (in) the_calculator->replug();
        else the_calculator->unplug();
        auto reconnected = the_bus->reconnect(*the_calculator);
        ASSERT_TRUE(reconnected) << reconnected.error();
    }
    std::string node() const { return the_bus->root_dir() + "/dev/bus/usb/001/005"; }
};

TEST_F(DriverCheckEmulated, UserMayOpenTheCalculator) {
    ASSERT_EQ(::chmod(node().c_str(), 0666), 0);
    EXPECT_EQ(check_without_dac_override(),
              R"({"state":"Ready","platform":"linux","detail":"USB access is set up and the calculator is accessible."})");
    // The child's close reaches the emulated device through the bus's own thread: wait for it to arrive
    // (a bounded wait for the condition, not a timing check).
    for (int i = 0; i < 500 && the_calculator->open_handles() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(the_calculator->open_handles(), 0u);
}

TEST_F(DriverCheckEmulated, NodeThisUserMayNotOpen) {
    ASSERT_EQ(::chmod(node().c_str(), 0), 0);
    EXPECT_EQ(check_without_dac_override(),
              R"({"state":"WrongDriver","platform":"linux","detail":"TI-84 CE detected, but this user account is )"
              R"(not allowed to open it. A one-time USB access setup is required."})");
}

TEST_F(DriverCheckEmulated, NoCalculator) {
    plug(false);
    EXPECT_EQ(check_without_dac_override(),
              R"({"state":"NoDevice","platform":"linux","detail":"No TI-84 CE detected. Please connect your )"
              R"(calculator via USB."})");
}

}  // namespace
}  // namespace corvane::driver
