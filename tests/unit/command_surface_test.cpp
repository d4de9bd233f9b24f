#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/backend.h"
#include "core/command_surface.h"
#include "core/request_json.h"
#include "main/command_table.h"
#include "core/runtime.h"
#include "unit/test_support.h"

namespace corvane {
namespace {

using testing::CalculatorBench;

struct SurfaceTest : ::testing::Test {
    CalculatorBench bench;
    CommandTable table;
    int handler_runs = 0;

    void SetUp() override {
        table.add<std::string, std::vector<std::uint8_t>>(
            "send_thing", {"name", "data"}, [this](CommandContext&, std::string name, std::vector<std::uint8_t> data) {
                ++handler_runs;
                return CommandResult(Json{{"name", name}, {"size", data.size()}});
            });
        table.add("fails", [this](CommandContext&) -> CommandResult {
            ++handler_runs;
            return fail("The calculator rejected the file data (DUSB error 0x000E). Try again.");
        });
    }

    CommandResult call(std::string_view name, const Json& args) { return table.call(bench.context, name, args); }
    // The same arguments as a front end's request text brings them.
    CommandResult call_request(std::string_view name, std::string_view args) {
        auto request = Backend::parse_request(R"({"id":1,"cmd":")" + std::string(name) + R"(","args":)" +
                                              std::string(args) + "}");
        if (!request) return fail(request.error().text);
        return table.call(bench.context, request->command, request->args);
    }
};

TEST_F(SurfaceTest, ArgumentsAreDecodedFromTheirKeysAndResultsComeBackAsJson) {
    const char* args = R"({"name": "PRGM", "data": [0, 1, 255], "extra": true})";
    for (const CommandResult& result : {call("send_thing", Json::parse(args)), call_request("send_thing", args)}) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->dump(), R"({"name":"PRGM","size":3})");
    }
}

TEST_F(SurfaceTest, BadArgumentsFailBeforeTheHandlerAndNameTheCommandAndKey) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({"data": [1]})", R"(Command send_thing: missing argument "name")"},
        {R"({"name": "A"})", R"(Command send_thing: missing argument "data")"},
        {R"({"name": 5, "data": [1]})", R"(Command send_thing: argument "name" must be a string)"},
        {R"({"name": "A", "data": [256]})",
         R"(Command send_thing: argument "data" must be an array of byte values 0 to 255)"},
        {R"({"name": "A", "data": [-1]})",
         R"(Command send_thing: argument "data" must be an array of byte values 0 to 255)"},
        {R"({"name": "A", "data": [1.5]})",
         R"(Command send_thing: argument "data" must be an array of byte values 0 to 255)"},
        {R"({"name": "A", "data": "AQI="})",
         R"(Command send_thing: argument "data" must be an array of byte values 0 to 255)"},
        // keys are camelCase as the page sends them, and matched exactly
        {R"({"Name": "A", "data": [1]})", R"(Command send_thing: missing argument "name")"},
        {R"([1, 2])", "Command send_thing: the arguments must be a JSON object"},
        {"null", "Command send_thing: the arguments must be a JSON object"},
    };
    for (const Case& c : cases) {
        for (const CommandResult& result : {call("send_thing", Json::parse(c.args)), call_request("send_thing", c.args)}) {
            ASSERT_FALSE(result) << c.args;
            EXPECT_EQ(result.error(), c.error) << c.args;
        }
    }
    EXPECT_EQ(handler_runs, 0);
}

TEST(RequestJson, ByteArraysUnderArgsAreBinaryAndEverythingElseReadsAsJson) {
    // Byte arrays that are values of the arguments come out binary...
    Json request = *parse_request_json(R"({"id":[1,2],"cmd":"x","args":{"data":[0,1,255],"empty":[],"n":[7]}})");
    ASSERT_TRUE(request["args"]["data"].is_binary());
    EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>(request["args"]["data"].get_binary()),
              (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_TRUE(request["args"]["empty"].is_binary());
    EXPECT_TRUE(request["id"].is_array());  // not an argument: as it came
    // ...and every other text reads exactly as the library's parser reads it.
    for (const char* text : {
             R"({"cmd":"x","args":{"data":[0,256,1]}})",  // a value over 255 keeps the array as it is
             R"({"cmd":"x","args":{"data":[1,-1]}})",
             R"({"cmd":"x","args":{"data":[1,2.5,"a",null,true,{"k":[1]},[3]]}})",
             R"({"cmd":"x","args":{"o":{"data":[1,2]}},"other":{"data":[1]}})",
             R"({"cmd":"x","args":[[1,2]]})",
             R"([1,2,3])",
             R"({"args":{"a":1},"args":{"b":"c"}})",
             R"({"cmd":"\u00e9\ud83d\ude00","args":{}})",
         }) {
        EXPECT_EQ(parse_request_json(text), Json::parse(text)) << text;
    }
    for (const char* broken : {"", "{", R"({"args":{"data":[1,2})", R"({"a":1} x)", "[1,]", "\"\xFF\"", "[1e999]"})
        EXPECT_EQ(parse_request_json(broken), fail(std::string("The request is not valid JSON"))) << broken;
}

TEST(RequestJson, NestingDeeperThan64LevelsIsRefused) {
    // The request object is the first level and "args" the second; below it arrays and objects count alike.
    auto arrays = [](std::size_t levels) {
        return R"({"cmd":"x","args":{"a":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    auto objects = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += R"({"k":)";
        return text + "1" + std::string(levels, '}');
    };
    const auto too_deep = fail(std::string("The request is nested more than 64 levels deep"));
    EXPECT_TRUE(parse_request_json(arrays(64)));
    EXPECT_EQ(parse_request_json(arrays(65)), too_deep);
    EXPECT_EQ(parse_request_json(arrays(100000)), too_deep);
    EXPECT_TRUE(parse_request_json(objects(64)));
    EXPECT_EQ(parse_request_json(objects(65)), too_deep);
    // Reading stops where the nesting passes the limit, before the text is found broken.
    EXPECT_EQ(parse_request_json(std::string(65, '[')), too_deep);
    EXPECT_EQ(parse_request_json(std::string(64, '[')), fail(std::string("The request is not valid JSON")));
}

TEST_F(SurfaceTest, UnknownNamesReachNoHandler) {
    for (const char* name : {"Send_thing", "send_thing ", "", "fail"}) {
        auto result = call(name, Json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), unknown_command_error(name));
    }
    EXPECT_EQ(handler_runs, 0);
    EXPECT_EQ(bench.events.count(), 0u);
}

TEST_F(SurfaceTest, AHandlersErrorTextPassesUnchanged) {
    auto result = call("fails", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The calculator rejected the file data (DUSB error 0x000E). Try again.");
    EXPECT_EQ(Json(result.error()).dump(), R"("The calculator rejected the file data (DUSB error 0x000E). Try again.")");
}

TEST(CommandTable, RegistersOnlyTheCommandsThatExist) {
    sim::SimulatedBus bus;
    auth::AuthState auth;
    EXPECT_EQ(build_command_table({bus, auth}).names(),
              (std::vector<std::string>{"check_driver_status", "delete_variable", "detect_calculator", "fix_driver",
                                        "get_auth_status", "get_auth_token", "get_calculator_id", "get_calculator_info", "get_user_info",
                                        "list_calculators", "list_variables", "login", "logout", "receive_variable", "send_file",
                                        "take_screenshot", "transfer_app"}));
}

TEST(Runtime, BlockingWorkThatThrowsBecomesTheCommandsText) {
    Runtime runtime;
    auto result = runtime.run_blocking<int>("USB task failed", []() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "USB task failed: the worker stopped with an unexpected error (boom)");

    auto passed = runtime.run_blocking<int>("USB task failed", []() -> Result<int> { return fail("its own text"); });
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error(), "its own text");

    auto value = runtime.run_blocking<int>("USB task failed", []() -> Result<int> { return 42; });
    EXPECT_EQ(value.value_or(0), 42);
}

TEST(Runtime, CallsOverlap) {
    // The first task waits for the second: with calls run one after another this would never finish.
    Runtime runtime;
    std::promise<void> second_ran;
    std::promise<void> first_done;
    auto second_ran_future = second_ran.get_future();
    ASSERT_TRUE(runtime.spawn([&] {
        auto r = runtime.run_blocking<int>("USB task failed", [&]() -> Result<int> {
            second_ran_future.wait();
            return 1;
        });
        EXPECT_TRUE(r);
        first_done.set_value();
    }));
    ASSERT_TRUE(runtime.spawn([&] { second_ran.set_value(); }));
    first_done.get_future().wait();
}

TEST(WorkerPool, StoppingDropsQueuedJobsSoTheirWaitersAreReleased) {
    std::promise<void> release;
    std::promise<void> running;
    std::promise<int> queued;
    auto queued_answer = queued.get_future();
    {
        auto pool = std::make_unique<WorkerPool>(1);
        ASSERT_TRUE(pool->submit([&, gate = release.get_future()]() mutable {
            running.set_value();
            gate.wait();
        }));
        running.get_future().wait();
        ASSERT_TRUE(pool->submit([p = std::move(queued)]() mutable { p.set_value(7); }));
        std::thread stopper([&] { pool.reset(); });
        // The stopper drops the queued job at once, then waits for the running one.
        EXPECT_THROW(queued_answer.get(), std::future_error);
        release.set_value();
        stopper.join();
    }
}

TEST(WorkerPool, AWorkerWokenForOneJobIsNotCountedFreeForTheNext) {
    // One idle worker, then two jobs at once: the first blocks until the second has run, so both must
    // get a worker of their own. Counting the worker woken for the first as still free sends the second
    // behind it, and the first never ends.
    WorkerPool pool(4);
    std::promise<void> warmed;
    ASSERT_TRUE(pool.submit([&] { warmed.set_value(); }));
    warmed.get_future().wait();
    while (pool.idle_workers() != 1) std::this_thread::yield();  // the warm-up worker waits again

    std::promise<void> second_ran;
    std::once_flag released;
    auto release = [&] { std::call_once(released, [&] { second_ran.set_value(); }); };
    std::promise<void> first_done;
    auto second_ran_future = second_ran.get_future().share();
    ASSERT_TRUE(pool.submit([&, gate = second_ran_future] {
        gate.wait();
        first_done.set_value();
    }));
    EXPECT_EQ(pool.idle_workers(), 0u);  // the idle worker is promised to the first job
    ASSERT_TRUE(pool.submit(release));
    // A guard against hanging the suite, not a timing check.
    const bool finished = first_done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) release();  // let the stuck job end so the pool can stop
    EXPECT_TRUE(finished) << "the second job waited behind the first";
}

TEST(Events, TransferProgressKeepsItsKeyOrderAndNeedsNoReporter) {
    TransferProgress p{"transferring", 0.5, "Sending A (0 of 0 KB)..."};
    EXPECT_EQ(p.to_json().dump(), R"({"stage":"transferring","progress":0.5,"message":"Sending A (0 of 0 KB)..."})");
    report_progress(nullptr, "preparing", 0.0, "Preparing file transfer...");  // nothing to do, nothing to fail

    testing::RecordingSink sink;
    report_progress(&sink, "complete", 1.0, "Transfer complete!");
    ASSERT_EQ(sink.progress().size(), 1u);
    EXPECT_EQ(sink.progress()[0].message, "Transfer complete!");
}

}  // namespace
}  // namespace corvane
