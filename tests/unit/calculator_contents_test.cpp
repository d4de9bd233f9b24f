/*
 * Tests the calculator-contents side of the USB link against a simulated calculator bench. It
 * checks the byte layouts of the parameter, directory, variable and delete requests, the answer
 * parsers with their bounds checks on every length field, and type and file naming. It also runs
 * the list_variables, receive_variable, delete_variable and take_screenshot commands through a
 * fresh CommandTable. The Contents fixture gives each test a bench holding five variables. Fault
 * cases rebuild that bench with one StageFault, such as an error packet, delays, a disconnect or
 * hand-built wire bytes, and compare the exact sentence the user reads. Received files are proved
 * by sending them to a second, empty bench and comparing what it stores.
 */
#include <gtest/gtest.h>

#include <png.h>

#include "unit/calculator_file.h"
#include "common/base64.h"
#include "common/hex.h"
#include "sim/screen.h"
#include "unit/test_support.h"
#include "usb/calculator_contents.h"
#include "usb/dusb.h"
#include "usb/calculator_commands.h"
#include "usb/variable_name.h"
#include "usb/send_variable.h"

namespace corvane::usb {
namespace {

using sim::CalculatorConfig;
using sim::ReplyFault;
using sim::Stage;
using sim::StoredVariable;
using testing::bytes;
using testing::CalculatorBench;

// The string's bytes unchanged and with no terminator, used for variable names and expected
// payloads.
std::vector<std::uint8_t> text(std::string_view t) { return {t.begin(), t.end()}; }

// The sentence appended to an error code that has no explanation of its own, as the 0x002B case
// shows.
const std::string kAdvice =
    "Make sure it is on the home screen (not inside an app, menu, or a running program) and has enough free memory, "
    "then try again.";

TEST(ContentsRequests, Layouts) {
    // The expected request is the count of ids followed by each id, all as big-endian 16-bit
    // values: 2, then 0x000E, then 0x0011.
    const std::uint16_t memory[] = {0x000E, 0x0011};
    EXPECT_EQ(build_parameter_request(memory), bytes("00 02 00 0E 00 11"));
    EXPECT_EQ(build_directory_request(), bytes("00 00 00 03  00 01 00 02 00 03  00 01 00 01 00 01 01"));
    // The name goes out as a 16-bit length, its bytes and a NUL, so the four bytes of Str1 give 00
    // 04 and then a trailing 00. The type passed in, 0x04, shows up again near the end of the
    // request.
    EXPECT_EQ(build_variable_request(text("Str1"), 0x04),
              bytes("00 04 53 74 72 31 00  01 FF FF FF FF  00 03 00 03 00 08 00 01  00 01  00 11 00 04 F0 07 00 04  00 00"));
    EXPECT_EQ(build_variable_request(text("CASAPP"), 0x24),
              bytes("00 06 43 41 53 41 50 50 00  01 FF FF FF FF  00 02 00 03 00 08  00 01  00 11 00 04 F0 0F 00 24  00 00"));
    // The length counts bytes, not characters: the subscript is three UTF-8 bytes, so the name's
    // length field is 4.
    EXPECT_EQ(build_delete_request(text("L\xE2\x82\x81"), 0x01),
              bytes("00 04 4C E2 82 81 00  00 01  00 11 00 04 F0 0B 00 01  01 00 00 00 00"));
}

TEST(ContentsAnswers, VariableHeadersAndParameters) {
    // Str1 with its size and type; the archived attribute comes with an error and no value.
    auto header = parse_variable_header(bytes("00 04 53 74 72 31 00  00 03  00 01 00 00 04 00 00 00 0C"
                                              "  00 02 00 00 04 F0 07 00 04  00 03 01"));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->name, text("Str1"));
    ASSERT_EQ(header->attributes.size(), 2u);
    // attribute() returns a pointer to the value of the attribute with that id, or nullptr when
    // the header holds no value for it, so callers must test it before dereferencing.
    EXPECT_EQ(*header->attribute(0x0001), bytes("00 00 00 0C"));
    EXPECT_EQ(header->attribute(0x0003), nullptr);
    // The same header cut off inside an attribute value is refused outright rather than read
    // short.
    auto cut = parse_variable_header(bytes("00 04 53 74 72 31 00  00 01  00 01 00 00 04 00 00"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Protocol error during directory listing: a variable's header is cut short");

    // The result has one entry per counted parameter. Where the calculator sent an error byte
    // instead of a value, the entry has ok false.
    auto memory = parse_parameter_data(bytes("00 02  00 0E 00 00 08 00 00 00 00 00 01 00 00  00 11 01"));
    ASSERT_TRUE(memory) << memory.error();
    ASSERT_EQ(memory->size(), 2u);
    EXPECT_TRUE((*memory)[0].ok);
    EXPECT_EQ((*memory)[0].value, bytes("00 00 00 00 00 01 00 00"));
    EXPECT_FALSE((*memory)[1].ok);  // a parameter the calculator has no value for

    // The screen's length field holds only the low 16 bits of its 153600 bytes.
    std::vector<std::uint8_t> screen = bytes("00 01 00 22 00 58 00");
    screen.resize(screen.size() + 153600, 0x11);
    auto values = parse_parameter_data(screen);
    ASSERT_TRUE(values) << values.error();
    // The whole screen comes back even though the length field alone would have said 22528 bytes.
    EXPECT_EQ(values->front().value.size(), 153600u);
}

// Each length field the answers' parsers read, ending exactly at the end of the answer (read) and one
// byte past it (refused): a device's claim is never believed past what it sent.
TEST(ContentsAnswers, EveryLengthFieldAtTheEndAndOnePast) {
    // Whichever header field runs short, the refusal gives this one message.
    const std::string cut = "Protocol error during directory listing: a variable's header is cut short";
    struct HeaderCase {
        const char* what;
        const char* data;
        // Whether the parser must accept the bytes (true) or refuse them (false).
        bool read;
    };
    const HeaderCase headers[] = {
        {"folder length: the name's length byte is the last", "01 41 00", false},
        {"folder length: one past", "02 41 00", false},
        {"name length: the name, its NUL and the count fit", "00 02 41 42 00 00 00", true},
        {"name length: one past", "00 03 41 42 00 00 00", false},
        {"attribute count: its header exactly there", "00 01 41 00 00 01 00 03 01", true},
        {"attribute count: one byte short of its header", "00 01 41 00 00 01 00 03", false},
        {"attribute length field: exactly there, the value empty", "00 01 41 00 00 01 00 03 00 00 00", true},
        {"attribute length field: one byte of it missing", "00 01 41 00 00 01 00 03 00 00", false},
        {"attribute value: ends at the end", "00 01 41 00 00 01 00 01 00 00 04 00 00 00 07", true},
        {"attribute value: one byte past the end", "00 01 41 00 00 01 00 01 00 00 05 00 00 00 07", false},
        {"second attribute: one byte past the end", "00 01 41 00 00 02 00 03 00 00 01 01 00 01 00 00 01", false},
    };
    for (const HeaderCase& c : headers) {
        auto header = parse_variable_header(bytes(c.data));
        EXPECT_EQ(static_cast<bool>(header), c.read) << c.what;
        // error() is only read from a failed result. The check also stays quiet for a case whose
        // outcome the EXPECT above has already reported as wrong.
        if (!header && !c.read) {
            EXPECT_EQ(header.error(), cut) << c.what;
        }
    }

    struct ParameterCase {
        const char* what;
        const char* data;
        bool read;
        std::string error;
    };
    // A missing fixed-size field (count, id, error byte or length) gives short_answer. Only a
    // value whose declared length reaches past the end of the answer gives past.
    const std::string short_answer = "Protocol error during parameter request: the answer is too short";
    const std::string past = "Protocol error during parameter request: a value runs past the end of the answer";
    const ParameterCase parameters[] = {
        {"count only, nothing counted", "00 00", true, ""},
        {"count of one, nothing after it", "00 01", false, short_answer},
        {"a value's id and error byte exactly there (error: no value)", "00 01 00 0E 01", true, ""},
        {"a value's error byte missing", "00 01 00 0E", false, short_answer},
        {"a value's length field one byte short", "00 01 00 0E 00 00", false, short_answer},
        {"a value that ends where the next begins", "00 02 00 0E 00 00 02 AB CD 00 11 01", true, ""},
        {"a value one byte longer: the next is cut short", "00 02 00 0E 00 00 03 AB CD 00 11 01", false, short_answer},
        {"the last value ends at the end", "00 02 00 0E 01 00 11 00 00 02 AB CD", true, ""},
        {"the last value one byte past the end", "00 01 00 11 00 00 03 AB CD", false, past},
    };
    for (const ParameterCase& c : parameters) {
        auto values = parse_parameter_data(bytes(c.data));
        EXPECT_EQ(static_cast<bool>(values), c.read) << c.what;
        // As with headers, the message is only compared when the result failed as expected.
        if (!values && !c.read) {
            EXPECT_EQ(values.error(), c.error) << c.what;
        }
    }
}

TEST(ContentsNames, TypesExtensionsAndFileNames) {
    // Known types have names; any other type is shown as its number in hex, as "Type 0x42".
    EXPECT_EQ(type_name(0x05), "Program");
    EXPECT_EQ(type_name(0x15), "AppVar");
    EXPECT_EQ(type_name(0x24), "Application");
    EXPECT_EQ(type_name(0x42), "Type 0x42");
    // The extension follows from the type, and the name's bytes are kept as UTF-8.
    EXPECT_EQ(file_name_for("Str1", 0x04), "Str1.8xs");
    EXPECT_EQ(file_name_for("L\xE2\x82\x81", 0x01), "L\xE2\x82\x81.8xl");
    EXPECT_EQ(file_name_for("../A/B", 0x05), "_.._A_B.8xp");  // nothing a path could make of it
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, encoded EF BF BD. The literal is split
    // so that the B is not taken as another hex digit of the \xBD escape.
    EXPECT_EQ(readable_name(bytes("41 FF 42")), "A\xEF\xBF\xBD" "B");
}

// A calculator that holds a few variables, and the commands that look at it.
struct Contents : ::testing::Test {
    // Held by pointer so use() or a test can swap in a differently configured bench. call() always
    // talks to whichever bench is current.
    std::unique_ptr<CalculatorBench> bench;
    // Built afresh on each call, so tests can compare against the original contents after a bench
    // has received or deleted variables.
    static std::vector<StoredVariable> variables() {
        // 70000 bytes, more than a 16-bit length can express, filled with i * 31 + 7 truncated to
        // a byte. CASAPP holds all of it and NOTES holds its first 5000 bytes.
        std::vector<std::uint8_t> big(70000);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return {{text("HELLO"), 0x05, false, 0, bytes("05 00 DE 2A 48 49 2A")},
                {text("Str1"), 0x04, false, 0, bytes("02 00 41 42")},
                {text("NOTES"), 0x15, true, 3, std::vector<std::uint8_t>(big.begin(), big.begin() + 5000)},
                {text("Window"), 0x0F, false, 0, bytes("00 00")},  // not listed by the calculator
                {text("CASAPP"), 0x24, true, 0, big}};
    }
    // Overwrites any variables in config with the fixture's own, so fault cases only need to set
    // faults.
    void use(CalculatorConfig config = {}) {
        config.variables = variables();
        bench = std::make_unique<CalculatorBench>(std::move(config));
    }
    void SetUp() override { use(); }
    // The table is built on every call and bound to the current bench's link, so a replaced bench
    // is always the one addressed.
    CommandResult call(std::string_view name, const Json& args = Json::object()) {
        CommandTable table;
        register_link_commands(table, bench->link());
        return table.call(bench->context, name, args);
    }
};

TEST_F(Contents, ListsVariablesAndFreeMemory) {
    auto listed = call("list_variables");
    ASSERT_TRUE(listed) << listed.error();
    // Both free-memory figures must match what the simulated calculator reports.
    EXPECT_EQ((*listed)["free_ram"], bench->calculator->free_ram());
    EXPECT_EQ((*listed)["free_archive"], bench->calculator->free_archive());
    const Json& v = (*listed)["variables"];
    ASSERT_EQ(v.size(), 4u);  // the window settings are not listed
    // The entry is compared as serialized JSON, which also fixes the key order and shows name_hex
    // as the name's bytes in uppercase hex.
    EXPECT_EQ(v[0].dump(), R"({"name":"HELLO","name_hex":"48454C4C4F","type":5,"type_name":"Program","size":7,"archived":false})");
    EXPECT_EQ(v[2]["name"], "NOTES");
    EXPECT_EQ(v[2]["archived"], true);
    EXPECT_EQ(v[3]["type_name"], "Application");
    EXPECT_EQ(v[3]["size"], 70000);
    // After the listing, the bench must report everything released; the fault cases below check
    // the same.
    EXPECT_TRUE(bench->all_released());

    // A default config, set without use(), holds no variables. Its free RAM of 150 × 1024 = 153600
    // bytes shows in the answer.
    CalculatorConfig empty;
    bench = std::make_unique<CalculatorBench>(empty);
    listed = call("list_variables");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["variables"], Json::array());
    EXPECT_EQ((*listed)["free_ram"], 150 * 1024);
}

TEST_F(Contents, AReceivedVariableIsAFileThatSendsBackTheSame) {
    // Str1 and NOTES by their hex names: one unarchived, the other archived and 5000 bytes long.
    for (const auto& [hex, type] : {std::pair<std::string, int>{"53747231", 0x04}, {"4E4F544553", 0x15}}) {
        auto got = call("receive_variable", {{"name_hex", hex}, {"type", type}});
        ASSERT_TRUE(got) << got.error();
        // The file comes back base64-encoded with standard alphabet and padding, so decoding it
        // that way must succeed.
        auto file = base64_decode((*got)["data_base64"].get<std::string>(), Base64Alphabet::Standard,
                                  Base64Padding::Required);
        ASSERT_TRUE(file);
        const std::vector<std::uint8_t> name = *parse_hex_bytes(hex);
        const StoredVariable* original = nullptr;
        // all is kept as a local so that original, which points into it, stays valid for the rest
        // of the pass.
        const auto all = variables();
        for (const auto& v : all)
            if (v.name == name) original = &v;
        ASSERT_NE(original, nullptr);

        // Sent back to an empty calculator, the file stores the same variable.
        CalculatorBench other;
        auto connection = open_connection(other.bus);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(send_variable(*connection, (*got)["file_name"].get<std::string>(), *file, nullptr, 0, 1));
        const auto stored = other.calculator->variables();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].name, original->name);
        EXPECT_EQ(stored[0].type, original->type);
        EXPECT_EQ(stored[0].archived, original->archived);
        // The file must carry every stored field across, including the archived flag and version,
        // not just the data.
        EXPECT_EQ(stored[0].version, original->version);
        EXPECT_EQ(stored[0].data, original->data);
    }
    // Str1's file holds its name as the token AA 00; NOTES came in pieces, with "receiving" progress.
    auto str1 = call("receive_variable", {{"name_hex", "53747231"}, {"type", 4}});
    EXPECT_EQ((*str1)["file_name"], "Str1.8xs");
    auto file = *base64_decode((*str1)["data_base64"].get<std::string>(), Base64Alphabet::Standard, Base64Padding::Required);
    EXPECT_EQ(file[60], 0xAA);
    EXPECT_EQ(file[61], 0x00);
    // Progress events pile up on the bench over the whole test, so only those after this count
    // belong to the NOTES transfer.
    const std::size_t before = bench->events.progress().size();
    ASSERT_TRUE(call("receive_variable", {{"name_hex", "4E4F544553"}, {"type", 0x15}}));
    const auto all = bench->events.progress();
    const std::vector<TransferProgress> progress(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().stage, "receiving");
    EXPECT_EQ(progress.back().message, "Receiving NOTES (4 of 4 KB)...");
    // The last event marks the transfer complete, with both figures in its message reading the
    // same size.
    EXPECT_DOUBLE_EQ(progress.back().progress, 1.0);
}

// An application comes back as a Flash file (.8ek) that sends back as the same application.
TEST_F(Contents, AReceivedApplicationIsAFlashFileThatSendsBackTheSame) {
    // CASAPP by its hex name, with the application type 0x24.
    auto app = call("receive_variable", {{"name_hex", "434153415050"}, {"type", 0x24}});
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)["file_name"], "CASAPP.8ek");
    auto file = base64_decode((*app)["data_base64"].get<std::string>(), Base64Alphabet::Standard, Base64Padding::Required);
    ASSERT_TRUE(file);
    const auto original = variables().back();
    // The Flash file is a 78-byte header followed by the application's bytes unchanged: 78 + 70000
    // = 70078 bytes.
    ASSERT_EQ(file->size(), 78 + original.data.size());
    EXPECT_TRUE(std::equal(file->begin() + 78, file->end(), original.data.begin()));

    CalculatorBench other;
    auto connection = open_connection(other.bus);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(send_variable(*connection, "CASAPP.8ek", *file, nullptr, 0, 1));
    const auto stored = other.calculator->variables();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, text("CASAPP"));
    EXPECT_EQ(stored[0].type, 0x24);
    // The application arrives on the second bench archived, as it was on the first.
    EXPECT_TRUE(stored[0].archived);
    EXPECT_EQ(stored[0].data, original.data);
    // The simulator records any breach of the protocol during the send, and there must be none.
    EXPECT_TRUE(other.calculator->recording().violations.empty());
}

TEST_F(Contents, DeletingAndWhatCannotBeDone) {
    ASSERT_TRUE(call("delete_variable", {{"name_hex", "48454C4C4F"}, {"type", 5}}));
    ASSERT_TRUE(call("delete_variable", {{"name_hex", "434153415050"}, {"type", 0x24}}));  // after the calculator's delays
    auto listed = call("list_variables");
    ASSERT_TRUE(listed);
    // Four of the five stored variables are listed. Two deletions leave two, with Str1 first.
    ASSERT_EQ((*listed)["variables"].size(), 2u);
    EXPECT_EQ((*listed)["variables"][0]["name"], "Str1");

    struct Case {
        const char* what;
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"no such variable", "delete_variable", {{"name_hex", "5A5A"}, {"type", 5}},
         "The calculator rejected the deletion (DUSB error 0x0004). The calculator does not accept this variable's name."},
        {"a name that is not hexadecimal", "receive_variable", {{"name_hex", "Str1"}, {"type", 4}},
         "Command receive_variable: argument \"name_hex\" must be the variable's name in hexadecimal digits"},
        {"a type out of range", "receive_variable", {{"name_hex", "53747231"}, {"type", 256}},
         "Command receive_variable: argument \"type\" must be a whole number from 0 to 255"},
    };
    for (const Case& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

TEST_F(Contents, TheCalculatorsFaults) {
    struct Case {
        const char* what;
        sim::StageFault fault;
        const char* command;
        Json args;
        std::string error;  // empty: it works all the same
    };
    // Each case rebuilds the bench with one fault on one stage of the exchange.
    const Case cases[] = {
        {"listing refused", {Stage::Listing, ReplyFault::error_packet(0x0034)}, "list_variables", Json::object(),
         "The calculator rejected the directory listing (DUSB error 0x0034). It is busy: go to the home screen (press "
         "[2nd] [quit]), then try again."},
        {"delays before the listing", {Stage::Listing, ReplyFault::delays(3, 1000)}, "list_variables", Json::object(), ""},
        {"unplugged mid-listing", {Stage::Listing, ReplyFault::disconnect_mid_reply()}, "list_variables", Json::object(),
         "Reading data from the calculator: the calculator was disconnected or stopped responding. Check the USB cable "
         "and try again."},
        {"archived variable", {Stage::Delete, ReplyFault::error_packet(0x0006)}, "delete_variable",
         {{"name_hex", "4E4F544553"}, {"type", 0x15}},
         "The calculator rejected the deletion (DUSB error 0x0006). The variable is archived and cannot be deleted "
         "from the archive."},
        {"locked", {Stage::VariableRequest, ReplyFault::error_packet(0x0012)}, "receive_variable",
         {{"name_hex", "53747231"}, {"type", 4}},
         "The calculator rejected the variable request (DUSB error 0x0012). The variable is locked on the calculator."},
        {"another code", {Stage::VariableRequest, ReplyFault::error_packet(0x002B)}, "receive_variable",
         {{"name_hex", "53747231"}, {"type", 4}},
         "The calculator rejected the variable request (DUSB error 0x002B). " + kAdvice},
        {"screen refused", {Stage::Parameter, ReplyFault::error_packet(0x000C)}, "take_screenshot", Json::object(),
         "The calculator rejected the screenshot request (DUSB error 0x000C). It is out of memory: delete or archive "
         "something on it, then try again."},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        config.faults = {c.fault};
        use(config);
        // An empty expected error means the command must succeed despite the fault.
        auto result = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.what << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
        // Release is checked after every case except a disconnect in the middle of a reply.
        if (c.fault.fault.kind != ReplyFault::Kind::DisconnectMidReply) {
            EXPECT_TRUE(bench->all_released()) << c.what;
        }
    }
}

// Virtual packets as the calculator puts them on the wire: each in one last piece (type 4).
std::vector<std::uint8_t> on_the_wire(std::initializer_list<std::pair<std::uint16_t, std::vector<std::uint8_t>>> packets) {
    // Each packet is a 4-byte length, the piece type 0x04, a 4-byte data size, the 2-byte packet
    // type and then the data. The length counts the data plus its own 6 bytes of size and type, so
    // 15 bytes of data give a length of 21.
    std::vector<std::uint8_t> out;
    for (const auto& [type, data] : packets) {
        const std::size_t length = data.size() + 6;
        // The shifts run from 24 down to 0, so the most significant byte goes first.
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.push_back(0x04);
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
        out.push_back(static_cast<std::uint8_t>(type >> 8));
        out.push_back(static_cast<std::uint8_t>(type));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// What the link refuses in the calculator's answers, each with the sentence the user reads.
TEST_F(Contents, EachRefusalOfAnAnswerHasItsSentence) {
    // A well-formed listing entry, sent first so that the faulty packet after it lands in the
    // middle of the listing rather than at its start.
    const auto header_of_a = bytes("00 01 41 00 00 02  00 01 00 00 04 00 00 00 03  00 02 00 00 04 F0 07 00 05");
    // The length field and the data both say 100 bytes, so the answer parses but is not the 153600
    // bytes a screen needs.
    std::vector<std::uint8_t> wrong_screen = bytes("00 01 00 22 00 00 64");
    wrong_screen.resize(wrong_screen.size() + 100, 0x33);
    struct Case {
        const char* what;
        sim::StageFault fault;
        const char* command;
        Json args;
        std::string error;
    };
    // raw_bytes answers with the bytes on_the_wire builds, so a packet the calculator model would
    // never send reaches the link as is.
    const Case cases[] = {
        {"a free-memory value not 8 bytes long",
         {Stage::Parameter, ReplyFault::virtual_packet(0x0008, bytes("00 02 00 0E 00 00 04 00 01 00 00 00 11 01"))},
         "list_variables", Json::object(), "Protocol error during free memory request: a value is not 8 bytes long"},
        {"a variable without a type",
         {Stage::Listing, ReplyFault::raw_bytes(on_the_wire({{0x000A, bytes("00 01 41 00 00 01 00 01 00 00 04 00 00 00 03")},
                                                              {0xDD00, {}}}))},
         "list_variables", Json::object(), "Protocol error during directory listing: a variable has no type"},
        {"an error packet in the middle of the listing",
         {Stage::Listing, ReplyFault::raw_bytes(on_the_wire({{0x000A, header_of_a}, {0xEE00, bytes("00 34")}}))},
         "list_variables", Json::object(),
         "The calculator rejected the directory listing (DUSB error 0x0034). It is busy: go to the home screen (press "
         "[2nd] [quit]), then try again."},
        {"something else in the middle of the listing",
         {Stage::Listing, ReplyFault::raw_bytes(on_the_wire({{0x000A, header_of_a}, {0xAA00, bytes("01")}}))},
         "list_variables", Json::object(),
         "Protocol error during directory listing: expected virtual packet 0x000A, got 0xAA00"},
        {"more bytes sent than announced",
         {Stage::VariableRequest,
          ReplyFault::raw_bytes(on_the_wire({{0x000A, bytes("00 04 53 74 72 31 00 00 01 00 01 00 00 04 00 00 00 02")},
                                             {0x000D, bytes("01 02 03")}}))},
         "receive_variable", {{"name_hex", "53747231"}, {"type", 4}},
         "Protocol error during variable request: the calculator announced 2 bytes and sent 3"},
        {"no screen in the answer",
         {Stage::Parameter, ReplyFault::virtual_packet(0x0008, bytes("00 01 00 22 01"))}, "take_screenshot",
         Json::object(), "Protocol error during screenshot request: the calculator gave no screen"},
        {"another parameter instead of the screen",
         {Stage::Parameter, ReplyFault::virtual_packet(0x0008, bytes("00 01 00 0E 00 00 01 00"))}, "take_screenshot",
         Json::object(), "Protocol error during screenshot request: the calculator gave no screen"},
        {"a screen of the wrong size", {Stage::Parameter, ReplyFault::virtual_packet(0x0008, wrong_screen)},
         "take_screenshot", Json::object(),
         "Protocol error during screenshot request: the calculator sent a screen of 100 bytes instead of 153600"},
    };
    for (const Case& c : cases) {
        CalculatorConfig config;
        config.faults = {c.fault};
        use(config);
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

// A listing of more variables than a calculator can hold is not believed: the link stops at 65 536.
TEST(ContentsLimits, AListingOfMoreThan65536VariablesIsRefused) {
    // 65536 is the most the link accepts; 65537 is one past it.
    for (std::size_t count : {std::size_t{65536}, std::size_t{65537}}) {
        CalculatorConfig config;
        config.variables.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "V" + std::to_string(i);
            config.variables.push_back({text(name), 0x05, false, 0, {}});
        }
        // Recording is turned off for this bench; the test only looks at the result of the
        // listing.
        config.record_traffic = false;
        CalculatorBench bench(config);
        auto connection = open_connection(bench.bus);
        ASSERT_TRUE(connection) << connection.error();
        auto contents = read_contents(*connection);
        if (count == 65536) {
            ASSERT_TRUE(contents) << contents.error();
            EXPECT_EQ(contents->variables.size(), count);
        } else {
            ASSERT_FALSE(contents);
            EXPECT_EQ(contents.error(),
                      "Protocol error during directory listing: the calculator listed more variables than it can hold");
        }
    }
}

// The calculator may ask to wait before every entry of a listing: each wait is 400 ms at most and the
// whole listing 30 s at most, then the user hears that it kept asking. The next operation counts afresh.
TEST(WaitingForTheCalculator, AnOperationWaitsThirtySecondsAtMostInAll) {
    // Each answer brings 16 waits of 400 ms, which is 6.4 s. Three entries make four answers, or
    // 25.6 s, inside the limit. Six entries make seven answers, or 44.8 s, which the 30 s limit
    // cuts off.
    for (int listed : {3, 6}) {
        CalculatorConfig config;
        for (int i = 0; i < listed; ++i) config.variables.push_back({text("V" + std::to_string(i)), 0x05, false, 0, bytes("00 00")});
        // Each request to wait asks for the largest 32-bit value, and the link cuts every wait
        // down to 400 ms.
        config.faults = {{Stage::Listing, ReplyFault::delays_before_each(16, 0xFFFFFFFF), 0, 1}};
        CalculatorBench bench(config);
        auto connection = open_connection(bench.bus);
        ASSERT_TRUE(connection) << connection.error();
        testing::RecordingWaitClock clock;
        // The connection waits through this clock, which records each wait, so every wait and
        // their total can be checked.
        connection->wait_clock = &clock;
        auto contents = read_contents(*connection);
        for (auto wait : clock.waits) EXPECT_EQ(wait, std::chrono::milliseconds(400));
        if (listed == 3) {
            // Four answers (three entries and the end), sixteen delays before each: 25.6 s.
            ASSERT_TRUE(contents) << contents.error();
            EXPECT_EQ(clock.total(), std::chrono::milliseconds(25600));
            continue;
        }
        ASSERT_FALSE(contents);
        EXPECT_EQ(contents.error(), dusb::kKeptAskingToWait);
        EXPECT_EQ(clock.total(), std::chrono::seconds(30));
        // The connection is given up after a failed exchange; a new one lists at once.
        connection->close();
        auto again = open_connection(bench.bus);
        ASSERT_TRUE(again);
        again->wait_clock = &clock;
        auto second = read_contents(*again);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->variables.size(), 6u);
        // The second listing adds no wait, so the clock's total stays at the 30 s the first one
        // used.
        EXPECT_EQ(clock.total(), std::chrono::seconds(30));
    }
}

TEST_F(Contents, AScreenshotIsAPngOfTheCalculatorsScreen) {
    auto shot = call("take_screenshot");
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ((*shot)["width"], 320);
    EXPECT_EQ((*shot)["height"], 240);
    auto png = base64_decode((*shot)["png_base64"].get<std::string>(), Base64Alphabet::Standard, Base64Padding::Required);
    ASSERT_TRUE(png);

    png_image image{};
    // libpng's simplified API needs the version set before begin_read fills in the width and
    // height.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    // Asking for RGB before finish_read makes the decoded buffer three bytes per pixel, and
    // PNG_IMAGE_SIZE then sizes it to match.
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 makes libpng pack rows with no gaps, so pixel i is at 3 * i.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    const auto screen = sim::home_screen();
    ASSERT_EQ(rgb.size(), screen.size() * 3);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        // Each screen pixel is 16-bit RGB565: 5 bits of red at the top, 6 of green, 5 of blue. The
        // PNG's 8-bit channels keep those as their top bits, hence the shifts of 3, 2 and 3.
        const unsigned r = (screen[i] >> 11) & 0x1F, g = (screen[i] >> 5) & 0x3F, b = screen[i] & 0x1F;
        ASSERT_EQ(rgb[3 * i] >> 3, r) << i;
        ASSERT_EQ(rgb[3 * i + 1] >> 2, g) << i;
        ASSERT_EQ(rgb[3 * i + 2] >> 3, b) << i;
    }
}

TEST_F(Contents, LargeAnswersAreReadAPieceAtATime) {
    auto connection = open_connection(bench->bus);
    ASSERT_TRUE(connection);
    // The recording is cleared after the connection opens, so bulk_in_calls counts only this
    // variable's read.
    bench->calculator->clear_recording();
    auto received = read_variable(*connection, text("CASAPP"), 0x24);
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(received->data.size(), 70000u);
    // About 70 pieces of 1018 bytes: one read each (the answer header and an acknowledgement or two
    // aside), where 64-byte reads would take 16 each.
    EXPECT_LT(bench->calculator->recording().bulk_in_calls, 80u);
    EXPECT_EQ(connection->read_size, 64u);  // the small answers that follow read as before
}

}  // namespace
}  // namespace corvane::usb
