// What the calculator says of itself: the one parameter request, its answers (every value present, some
// refused, one cut short), the version texts, and the commands that show them.

#include <gtest/gtest.h>

#include "unit/test_support.h"
#include "usb/calculator_commands.h"
#include "usb/calculator_info.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using testing::bytes;
using testing::CalculatorBench;

TEST(CalculatorDetails, OneRequestForEverything) {
    EXPECT_EQ(build_parameter_request(details_parameters()),
              bytes("00 0C  00 02 00 05 00 04 00 09 00 49 00 0B 00 48 00 0E 00 11 00 2D 00 54 00 5D"));
}

TEST(CalculatorDetails, VersionTexts) {
    struct Case {
        const char* version;  // the value's bytes; nullptr: no such value
        const char* build;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"00 05 08 02", "00 0A", "5.8.2.0010"},
        {"00 05 03 00", "00 25", "5.3.0.0037"},
        {"00 05 08 02", "27 10", "5.8.2.10000"},
        {"00 05 08 02", nullptr, "5.8.2"},
        {"00 05 08 02", "0A", "5.8.2"},  // a build that is not two bytes is left out
        {"05 08 02", "00 0A", std::nullopt},
        {nullptr, "00 0A", std::nullopt},
    };
    for (const Case& c : cases) {
        const ParameterValue version{0x000B, true, c.version ? bytes(c.version) : std::vector<std::uint8_t>{}};
        const ParameterValue build{0x0048, true, c.build ? bytes(c.build) : std::vector<std::uint8_t>{}};
        EXPECT_EQ(version_text(c.version ? &version : nullptr, c.build ? &build : nullptr), c.text)
            << (c.version ? c.version : "none") << " / " << (c.build ? c.build : "none");
    }
}

TEST(CalculatorDetails, AnswersWithEveryValueSomeRefusedAndOneCutShort) {
    auto all = parse_parameter_data(bytes(
        "00 0C"
        "  00 02 00 00 0E 54 49 2D 38 34 20 50 6C 75 73 20 43 45 00"  // "TI-84 Plus CE" and a NUL
        "  00 05 00 00 05 0A 1B 2C 3D 4E"
        "  00 04 00 00 02 00 01"
        "  00 09 00 00 04 00 05 03 06   00 49 00 00 02 00 0E"
        "  00 0B 00 00 04 00 05 08 02   00 48 00 00 02 00 0A"
        "  00 0E 00 00 08 00 00 00 00 00 02 58 00   00 11 00 00 08 00 00 00 00 00 30 00 00"
        "  00 2D 00 00 01 00   00 54 00 00 01 01   00 5D 01"));
    ASSERT_TRUE(all) << all.error();
    const CalculatorDetails d = details_of(*all);
    EXPECT_EQ(details_json(d).dump(),
              R"({"model":"TI-84 Plus CE","product_name":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E",)"
              R"("os_version":"5.8.2.0010","boot_version":"5.3.6.0014","hardware_version":1,"free_ram":153600,)"
              R"("free_archive":3145728,"battery_ok":false,"exam_mode":true,"python":null})");

    // Refused values and a value of the wrong size are unknown; the rest stand.
    auto some = parse_parameter_data(bytes("00 05  00 02 01  00 0B 00 00 03 05 08 02  00 48 01  00 2D 00 00 01 01"
                                           "  00 54 00 00 02 00 01"));
    ASSERT_TRUE(some) << some.error();
    EXPECT_EQ(details_json(details_of(*some)).dump(),
              R"({"model":"TI-84 Plus CE","product_name":null,"calculator_id":null,"os_version":null,)"
              R"("boot_version":null,"hardware_version":null,"free_ram":null,"free_archive":null,"battery_ok":true,)"
              R"("exam_mode":null,"python":null})");
}

TEST(CalculatorDetails, TheCommandsAskTheCalculator) {
    CalculatorConfig config;
    config.os_version = {5, 3, 0, 37};
    config.exam_mode = true;
    config.battery_low = true;
    config.python.reset();  // an older OS refuses the parameter
    CalculatorBench bench(config);
    CommandTable table;
    register_link_commands(table, bench.link());
    auto info = table.call(bench.context, "get_calculator_info", Json::object());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->dump(),
              R"({"model":"TI-84 Plus CE","product_name":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E",)"
              R"("os_version":"5.3.0.0037","boot_version":"5.3.6.0014","hardware_version":1,"free_ram":153600,)"
              R"("free_archive":3145728,"battery_ok":false,"exam_mode":true,"python":null})");
    auto detected = table.call(bench.context, "detect_calculator", Json::object());
    ASSERT_TRUE(detected) << detected.error();
    EXPECT_EQ((*detected)["os_version"], "5.3.0.0037");
    EXPECT_TRUE(bench.all_released());

    // A calculator that refuses the OS version is detected all the same, as "5.x".
    config.faults = {{Stage::Parameter, ReplyFault::error_packet(0x0004), 1, 1}};
    CalculatorBench refusing(config);
    auto refused = detect_calculator(refusing.context, refusing.link());
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->dump(), R"({"connected":true,"model":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E","os_version":"5.x"})");

    // No calculator: the sentence every command gives.
    CalculatorConfig absent;
    CalculatorBench none(absent);
    none.calculator->unplug();
    auto missing = get_calculator_info(none.context, none.link());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kCalculatorNotFound);
}

}  // namespace
}  // namespace corvane::usb
