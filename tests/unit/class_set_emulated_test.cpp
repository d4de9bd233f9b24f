// A class set on the real libusb: three simulated calculators on an emulated bus, each named by the port
// libusb reads from the bus, a file sent to all at once while the second's cable comes out part-way.
// Its own process: the emulated bus is made before libusb's first call and there is one per process.

#include <gtest/gtest.h>

#include "sim/simulated_calculator.h"
#include "sim/usb_emulation.h"
#include "usb/connection.h"
#include "usb/file_transfer.h"
#include "usb/libusb_backend.h"

namespace corvane {
namespace {

std::vector<std::shared_ptr<sim::SimulatedCalculator>> the_calculators;
std::unique_ptr<sim::EmulatedUsbBus> the_bus;

class ClassOfThree final : public testing::Environment {
public:
    void SetUp() override {
        sim::CalculatorConfig base;
        base.bus_number = 4;
        for (auto& config : sim::class_set(base, 3))
            the_calculators.push_back(std::make_shared<sim::SimulatedCalculator>(std::move(config)));
        auto bus = sim::EmulatedUsbBus::create(the_calculators);
        ASSERT_TRUE(bus) << bus.error();
        the_bus = std::move(*bus);
    }
    void TearDown() override {
        the_bus.reset();
        the_calculators.clear();
    }
};

std::vector<std::string> ids_on(usb::UsbBackend& usb) {
    std::vector<std::string> ids;
    auto found = usb::find_calculators(usb);
    if (found)
        for (const auto& calculator : *found) ids.push_back(usb::device_id(*calculator));
    return ids;
}

TEST(ClassSetOnLibusb, AllAtOnceEachWithItsOwnResult) {
    usb::LibusbBackend usb;
    EXPECT_EQ(ids_on(usb), (std::vector<std::string>{"4-1", "4-2", "4-3"}));

    // The second calculator's cable comes out part-way through.
    auto config = the_calculators[1]->config();
    config.disconnect_after_bytes = 4000;
    the_calculators[1]->set_config(config);
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<usb::FileToSend> files{{"DATA", data}};
    const usb::RetryTiming no_wait{std::chrono::milliseconds(0), {}};
    const auto outcomes = usb::send_files_to_each(usb, {"4-1", "4-2", "4-3"}, files, {}, no_wait, {0.0, 1.0});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].outcome) << outcomes[0].outcome.error();
    EXPECT_TRUE(outcomes[2].outcome) << outcomes[2].outcome.error();
    ASSERT_FALSE(outcomes[1].outcome);
    EXPECT_TRUE(outcomes[1].outcome.error().starts_with("Transfer failed")) << outcomes[1].outcome.error();
    for (std::size_t i : {0u, 2u}) {
        const auto held = the_calculators[i]->variables();
        ASSERT_EQ(held.size(), 1u) << i;
        EXPECT_EQ(held.front().data, data) << i;
        EXPECT_TRUE(the_calculators[i]->recording().violations.empty()) << i;
    }
    EXPECT_TRUE(the_calculators[1]->variables().empty());

    // Plugged back in where it was, the second keeps its id and takes the file alone.
    config.disconnect_after_bytes.reset();
    the_calculators[1]->set_config(config);
    the_calculators[1]->replug();
    ASSERT_TRUE(the_bus->reconnect(*the_calculators[1]));
    EXPECT_EQ(ids_on(usb), (std::vector<std::string>{"4-1", "4-2", "4-3"}));
    const auto retried = usb::send_files_to_each(usb, {"4-2"}, files, {}, no_wait, {0.0, 1.0});
    ASSERT_TRUE(retried.front().outcome) << retried.front().outcome.error();
    EXPECT_EQ(the_calculators[1]->variables().front().data, data);
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    if (!corvane::sim::ensure_umockdev_preload(argv)) return 1;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new corvane::ClassOfThree);
    return RUN_ALL_TESTS();
}
