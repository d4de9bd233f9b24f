// backend_sentences: writes the error sentences the page meets, as the back end words them, to
// standard output as JSON ({"sentences": [{"id", "text"}, ...]}). The page's classifier tests read the
// result (ui/src/lib/backend-sentences.json); ctest checks that the committed copy is current.
//
// Every sentence comes out of the code that words it for the user: the USB error table through
// describe_usb_error, and the commands send_file and transfer_app run against the simulated calculator
// and the API stand-in with the faults that lead to each failure. Nothing here spells a sentence.

#include <iostream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/api_standin.h"
#include "unit/calculator_file.h"
#include "common/json.h"
#include "unit/test_support.h"
#include "transfer/app_install.h"
#include "usb/calculator_commands.h"
#include "usb/connection.h"
#include "usb/usb_error.h"

namespace corvane {
namespace {

using sim::ReplyFault;
using sim::Stage;
using Kind = usb::UsbErrorKind;

struct Sentences {
    Json list = Json::array();
    bool ok = true;

    void add(std::string id, const CommandResult& result) {
        if (result) {
            std::cerr << "backend_sentences: " << id << " did not fail\n";
            ok = false;
            return;
        }
        add(std::move(id), result.error());
    }
    void add(std::string id, std::string text) {
        // The one figure of a libcurl message that changes from run to run.
        text = std::regex_replace(text, std::regex(" after [0-9]+ ms"), " after 0 ms");
        list.push_back({{"id", std::move(id)}, {"text", std::move(text)}});
    }
};

void usb_table(Sentences& out) {
    const std::pair<const char*, std::string_view> stages[] = {
        {"enumerating", usb::stage::kEnumerating},
        {"opening", usb::stage::kOpening},
        {"reading-configuration", usb::stage::kReadingConfiguration},
        {"claiming", usb::stage::kClaiming},
        {"reading-descriptor", usb::stage::kReadingDescriptor},
        {"reading", usb::stage::kReading},
        {"sending", usb::stage::kSending},
    };
    const std::pair<const char*, Kind> kinds[] = {
        {"io", Kind::Io},
        {"invalid-param", Kind::InvalidParam},
        {"access", Kind::Access},
        {"no-device", Kind::NoDevice},
        {"not-found", Kind::NotFound},
        {"busy", Kind::Busy},
        {"timeout", Kind::Timeout},
        {"overflow", Kind::Overflow},
        {"pipe", Kind::Pipe},
        {"interrupted", Kind::Interrupted},
        {"no-mem", Kind::NoMem},
        {"not-supported", Kind::NotSupported},
        {"malformed-descriptor", Kind::MalformedDescriptor},
        {"other", Kind::Other},
    };
    for (const auto& [stage_id, stage] : stages)
        for (const auto& [kind_id, kind] : kinds)
            out.add(std::string("usb.") + stage_id + "." + kind_id, usb::describe_usb_error(stage, kind));
}

// A bus whose listing throws: the worker that opens the calculator dies.
class BrokenBus final : public usb::UsbBackend {
public:
    usb::UsbResult<std::vector<std::shared_ptr<usb::Device>>> devices() override { throw std::bad_alloc(); }
};

sim::CalculatorConfig with_faults(std::vector<sim::StageFault> faults) {
    sim::CalculatorConfig config;
    config.faults = std::move(faults);
    return config;
}

// A small variable file, as the page sends one: the program PROG holding Disp.
std::vector<std::uint8_t> program() { return testing::ti83f_file({{0x05, {'P', 'R', 'O', 'G'}, {0x01, 0x00, 0xDE}}}); }

void send_file_failures(Sentences& out) {
    struct Case {
        const char* id;
        sim::CalculatorConfig config;
        bool unplug_before = false;
        bool unplug_while_waiting = false;
    };
    sim::CalculatorConfig busy;
    busy.claim_error = Kind::Busy;
    sim::CalculatorConfig denied;
    denied.open_error = Kind::Access;
    sim::CalculatorConfig zero_buffer;
    zero_buffer.granted_buffer_size = 0;
    const Case cases[] = {
        {"link.not-found", {}, true},
        {"link.busy", busy},
        {"link.access-denied", denied},
        {"link.zero-buffer", zero_buffer},
        {"link.bad-negotiation", with_faults({{Stage::BufferSize, ReplyFault::raw_bytes(testing::bytes("00 00 00 01 05 00"))}})},
        {"link.no-answer-twice", with_faults({{Stage::RequestToSend, ReplyFault::silence()}})},
        {"link.rejected-twice", with_faults({{Stage::RequestToSend, ReplyFault::error_packet(0x0004)}})},
        {"link.unexpected-packet-twice", with_faults({{Stage::RequestToSend, ReplyFault::virtual_packet(0x0012, {})}})},
        {"link.unexpected-raw-packet-twice",
         with_faults({{Stage::RequestToSend, ReplyFault::raw_bytes(testing::bytes("00 00 00 02 09 00 00"))}})},
        {"link.corrupt-packet-twice",
         with_faults({{Stage::RequestToSend, ReplyFault::raw_bytes(testing::bytes("7F FF FF FF 04 00 00"))}})},
        {"link.truncated-packet-twice",
         with_faults({{Stage::RequestToSend, ReplyFault::raw_bytes(testing::bytes("00 00 00 02 04 00 00"))}})},
        {"link.oversized-answer-twice", with_faults({{Stage::RequestToSend, ReplyFault::oversized_virtual()}})},
        {"link.wrong-acknowledgement-twice", with_faults({{Stage::Contents, ReplyFault::acknowledge_with_type(0x04)}})},
        {"link.rejected-then-unplugged", with_faults({{Stage::Contents, ReplyFault::error_packet(0x0022), 0, 1}}), false,
         true},
        {"link.unplugged-while-sending", with_faults({{Stage::Contents, ReplyFault::disconnect()}})},
    };
    for (const Case& c : cases) {
        testing::CalculatorBench bench(c.config);
        (void)bench.auth.token.with([](auto& t) { t = "signed-in"; });
        if (c.unplug_before) bench.calculator->unplug();
        if (c.unplug_while_waiting) bench.on_sleep = [&bench] { bench.calculator->unplug(); };
        out.add(c.id, usb::send_file(bench.context, bench.link(), "PROGRAM", program()));
    }

    testing::CalculatorBench bench;
    out.add("link.not-signed-in", usb::send_file(bench.context, bench.link(), "PROGRAM", program()));
    (void)bench.auth.token.with([](auto& t) { t = "signed-in"; });
    out.add("link.empty-file", usb::send_file(bench.context, bench.link(), "PROGRAM", {}));
    out.add("link.damaged-file", usb::send_file(bench.context, bench.link(), "PROGRAM",
                                                testing::bytes("2A 2A 54 49 38 33 46 2A 1A 0A 00 01 02 03")));
    BrokenBus broken;
    out.add("link.worker-died", usb::send_file(bench.context, bench.link(&broken), "PROGRAM", program()));
}

// What the Calculator screen meets: the calculator's refusals with a sentence of their own.
void contents_failures(Sentences& out) {
    struct Case {
        const char* id;
        Stage stage;
        std::uint16_t code;
        const char* command;
        Json args;
    };
    const Json notes{{"name_hex", "4E4F544553"}, {"type", 0x15}};
    const Case cases[] = {
        {"contents.listing-busy", Stage::Listing, 0x0034, "list_variables", Json::object()},
        {"contents.out-of-memory", Stage::Parameter, 0x000C, "take_screenshot", Json::object()},
        {"contents.invalid-name", Stage::VariableRequest, 0x0004, "receive_variable", notes},
        {"contents.archived", Stage::Delete, 0x0006, "delete_variable", notes},
        {"contents.locked", Stage::VariableRequest, 0x0012, "receive_variable", notes},
    };
    for (const Case& c : cases) {
        testing::CalculatorBench bench(with_faults({{c.stage, ReplyFault::error_packet(c.code)}}));
        CommandTable table;
        usb::register_link_commands(table, bench.link());
        out.add(c.id, table.call(bench.context, c.command, c.args));
    }
}

void install_failures(Sentences& out) {
    using FaultKind = testing::Fault::Kind;
    testing::ApiStandIn standin;
    testing::ScopedEnv key{"CLERK_PUBLISHABLE_KEY", standin.publishable_key()};
    testing::ScopedEnv api{"CORVANE_API_URL", standin.base_url()};
    standin.add_app("cas", {{"CASPRGM", std::vector<std::uint8_t>(600, 0x5A)}});

    auto install = [&](sim::CalculatorConfig config, std::string token, auto&& before) {
        testing::CalculatorBench bench(std::move(config));
        bench.trust.extra_authority_pem = standin.ca_pem();
        if (!token.empty()) (void)bench.auth.token.with([&](auto& t) { t = token; });
        before(bench);
        return transfer::transfer_app(bench.context, bench.delivery(), "cas");
    };
    auto nothing = [](testing::CalculatorBench&) {};
    const std::string token = standin.mint_token("user_1");

    out.add("install.not-signed-in", install({}, "", nothing));
    out.add("install.not-found", install({}, token, [](auto& bench) { bench.calculator->unplug(); }));
    out.add("install.session-expired", install({}, standin.mint_token("user_1", std::chrono::seconds(-60)), nothing));
    out.add("install.answer-too-large", install({}, token, [](auto& bench) { bench.download_body_limit = 512; }));

    auto with_server_fault = [&](const char* id, testing::Fault fault) {
        standin.set_fault("cas", fault);
        out.add(id, install({}, token, nothing));
        standin.set_fault("cas", {});
    };
    testing::Fault status;
    status.kind = FaultKind::status;
    status.status = 404;
    status.body = R"({"error":"App not found"})";
    with_server_fault("install.app-not-found", status);
    status.status = 500;
    status.body = R"({"error":"Internal server error"})";
    with_server_fault("install.server-error", status);
    testing::Fault fault;
    fault.kind = FaultKind::truncated_json;
    with_server_fault("install.truncated-answer", fault);
    fault.kind = FaultKind::wrong_digest;
    with_server_fault("install.wrong-digest", fault);
    fault.kind = FaultKind::base64_line_break;
    with_server_fault("install.bad-base64", fault);

    {
        testing::ScopedEnv nobody{"CORVANE_API_URL", "https://127.0.0.1:1/api/v1"};
        out.add("install.server-unreachable", install({}, token, nothing));
    }
    out.add("install.rejected-twice",
            install(with_faults({{Stage::Contents, ReplyFault::error_packet(0x0022)}}), token, nothing));
    out.add("install.unplugged-while-sending",
            install(with_faults({{Stage::Contents, ReplyFault::disconnect()}}), token, nothing));
}

}  // namespace
}  // namespace corvane

int main() {
    corvane::Sentences out;
    corvane::usb_table(out);
    corvane::send_file_failures(out);
    corvane::contents_failures(out);
    corvane::install_failures(out);
    if (!out.ok) return 1;
    std::cout << corvane::Json{{"sentences", out.list}}.dump(2) << '\n';
    return 0;
}
