// A class set: several calculators on one bus, each named by its place, listed with its USB access, and
// a file or an app sent to all of them at once, each with its own progress and result.

#include <gtest/gtest.h>

#include "driver/driver_commands.h"
#include "support/api_standin.h"
#include "transfer/app_install.h"
#include "unit/calculator_file.h"
#include "unit/test_support.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::SimulatedCalculator;

// Three calculators on one bus: ports 1, 2 and 3, identities ...4E, ...4F, ...50.
struct ClassSet : ::testing::Test {
    testing::CalculatorBench bench;  // its own calculator stays off the bus used here
    std::unique_ptr<sim::SimulatedBus> bus;
    std::vector<std::shared_ptr<SimulatedCalculator>> calculators;

    void SetUp() override {
        make({Json::object(), Json::object(), Json::object()});
        ASSERT_TRUE(bench.auth.token.with([](auto& t) { t = "header.claims.signature"; }));  // may send files
    }
    void make(std::vector<Json> each) {
        auto configs = sim::configs_from_json(Json{{"calculators", each}});
        ASSERT_TRUE(configs) << configs.error();
        bus = std::make_unique<sim::SimulatedBus>();
        calculators.clear();
        for (auto& config : *configs) {
            config.record_traffic = true;  // the tests read what each calculator was sent
            calculators.push_back(std::make_shared<SimulatedCalculator>(std::move(config)));
            bus->add(calculators.back());
        }
    }
    LinkServices link() { return bench.link(bus.get()); }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto found = find_calculators(*bus);
        for (const auto& c : *found) out.push_back(device_id(*c));
        return out;
    }
    std::vector<std::uint8_t> data_of(std::size_t i) const {
        const auto held = calculators[i]->variables();
        return held.empty() ? std::vector<std::uint8_t>{} : held.front().data;
    }
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

TEST_F(ClassSet, EachCalculatorIsNamedByItsPlaceWhateverElseComesAndGoes) {
    EXPECT_EQ(ids(), (std::vector<std::string>{"1-1", "1-2", "1-3"}));

    // The first unplugged: the others keep their ids, and a command can still name each.
    calculators[0]->unplug();
    EXPECT_EQ(ids(), (std::vector<std::string>{"1-2", "1-3"}));
    auto third = get_calculator_id(bench.context, link(), std::string("1-3"));
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, "0A1B2C3D50");
    // Without a device, the first calculator on the bus, as always.
    EXPECT_EQ(*get_calculator_id(bench.context, link()), "0A1B2C3D4F");

    auto unknown = list_variables(bench.context, link(), std::string("1-9"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "No calculator with id 1-9 is connected.");
    auto gone = detect_calculator(bench.context, link(), std::string("1-1"));
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ((*gone)["connected"], false);

    // A deeper place: port 2 of the hub on port 4.
    make({Json{{"ports", Json::array({4u, 2u})}}});
    EXPECT_EQ(ids(), std::vector<std::string>{"1-4.2"});
}

TEST_F(ClassSet, AFileGoesToAllAtOnceAndOneThatIsUnpluggedFailsAlone) {
    // The second calculator's cable comes out part-way through the file.
    make({Json::object(), Json{{"disconnect_after_bytes", 3000u}}, Json::object()});
    const auto data = pattern(6000);
    const auto file = testing::ti83f_file({{0x15, {'N', 'O', 'T', 'E', 'S'}, data, true, 1}});
    auto sent = send_file(bench.context, link(), "NOTES.8xv", file, std::nullopt, DeviceSelection{true, {}});
    ASSERT_TRUE(sent) << sent.error();
    const Json& results = (*sent)["results"];
    ASSERT_EQ(results.size(), 3u) << sent->dump();
    EXPECT_EQ(results[0].dump(), R"({"device":"1-1","ok":true,"error":null})");
    EXPECT_EQ(results[2].dump(), R"({"device":"1-3","ok":true,"error":null})");
    EXPECT_EQ(results[1]["device"], "1-2");
    EXPECT_EQ(results[1]["ok"], false);
    EXPECT_TRUE(results[1]["error"].get<std::string>().starts_with(
        "Transfer failed: Sending data to the calculator: the calculator was disconnected or stopped responding."))
        << results[1]["error"];
    EXPECT_EQ(data_of(0), data);
    EXPECT_EQ(data_of(2), data);
    EXPECT_TRUE(calculators[1]->variables().empty());

    // Every event names its calculator; each calculator's events end with its own result.
    std::map<std::string, std::string> last_stage;
    for (const Json& p : bench.events.payloads()) {
        ASSERT_TRUE(p.contains("device")) << p.dump();
        last_stage[p["device"]] = p["stage"];
    }
    EXPECT_EQ(last_stage, (std::map<std::string, std::string>{{"1-1", "complete"}, {"1-2", "error"}, {"1-3", "complete"}}));

    // Plugged back in, the retry goes to the second alone.
    auto config = calculators[1]->config();
    config.disconnect_after_bytes.reset();
    calculators[1]->set_config(config);
    calculators[1]->replug();
    const std::size_t first_opens = calculators[0]->recording().opens;
    const std::size_t third_opens = calculators[2]->recording().opens;
    auto retried = send_file(bench.context, link(), "NOTES.8xv", file, std::nullopt, DeviceSelection{false, {"1-2"}});
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["results"].dump(), R"([{"device":"1-2","ok":true,"error":null}])");
    EXPECT_EQ(data_of(1), data);
    EXPECT_EQ(calculators[0]->recording().opens, first_opens);
    EXPECT_EQ(calculators[2]->recording().opens, third_opens);
}

TEST_F(ClassSet, AnAppIsDownloadedOnceAndInstalledOnEach) {
    testing::ApiStandIn standin{testing::RequestLog::Whole};  // the test counts the downloads
    const std::vector<testing::AppFile> app{{"CASAPP", pattern(2500)}};
    standin.add_app("cas", app);
    bench.trust.extra_authority_pem = standin.ca_pem();
    const std::string token = standin.mint_token("user_1");
    ASSERT_TRUE(bench.auth.token.with([&](auto& t) { t = token; }));
    auto delivery = bench.delivery(bus.get());
    delivery.api_base_url = standin.base_url();

    auto installed = transfer::transfer_app(bench.context, delivery, "cas", std::nullopt, DeviceSelection{true, {}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ((*installed)["results"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*installed)["results"][i]["ok"], true) << installed->dump();
        ASSERT_EQ(calculators[i]->variables().size(), 1u) << i;
    }
    EXPECT_EQ(standin.downloads("cas").size(), 1u);  // one download for the class

    // Named, not all: only those.
    const std::size_t first_opens = calculators[0]->recording().opens;
    const std::size_t third_opens = calculators[2]->recording().opens;
    auto two = transfer::transfer_app(bench.context, delivery, "cas", std::nullopt, DeviceSelection{false, {"1-3", "1-9"}});
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ((*two)["results"][0].dump(), R"({"device":"1-3","ok":true,"error":null})");
    EXPECT_EQ((*two)["results"][1]["error"],
              "Transfer failed: No calculator with id 1-9 is connected. Reconnecting for a retry also failed: No "
              "calculator with id 1-9 is connected.");
    EXPECT_EQ(calculators[0]->recording().opens, first_opens);
    EXPECT_GT(calculators[2]->recording().opens, third_opens);
}

TEST_F(ClassSet, EachCalculatorIsListedWithItsOwnUsbAccess) {
    make({Json::object(), Json{{"access_denied", true}}, Json::object()});
    auto environment = std::make_shared<driver::DriverEnvironment>();
    environment->platform = driver::Platform::Linux;
    CommandTable table;
    driver::register_driver_commands(table, environment, *bus);
    auto listed = table.call(bench.context, "list_calculators", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->dump(),
              R"([{"device":"1-1","calculator_id":"0A1B2C3D4E","model":"TI-84 Plus CE","usb_access":"Ready"},)"
              R"({"device":"1-2","calculator_id":null,"model":"TI-84 Plus CE","usb_access":"WrongDriver"},)"
              R"({"device":"1-3","calculator_id":"0A1B2C3D50","model":"TI-84 Plus CE","usb_access":"Ready"}])");

    // Asked again, each calculator is only opened to see its access: who it is, is known.
    const std::size_t opens = calculators[0]->recording().opens;
    const std::size_t handshakes = calculators[0]->recording().virtual_packets.size();
    ASSERT_EQ(*table.call(bench.context, "list_calculators", Json::object()), *listed);
    EXPECT_EQ(calculators[0]->recording().opens, opens + 1);
    EXPECT_EQ(calculators[0]->recording().virtual_packets.size(), handshakes);
    // Plugged in again (the system gives it a new address), it is asked afresh: another calculator may
    // be at that port now.
    auto config = calculators[0]->config();
    config.identity = {0x01, 0x02, 0x03, 0x04, 0x05};
    config.device_address = 40;
    calculators[0]->set_config(config);
    auto again = table.call(bench.context, "list_calculators", Json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)[0]["calculator_id"], "0102030405");
}

}  // namespace
}  // namespace corvane::usb
