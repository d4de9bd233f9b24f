/*
 * Reads what a calculator holds and turns it into files. read_contents, read_variable,
 * erase_variable and read_screen each start with dusb::begin_operation, send their request packets
 * and check the answer's packet types, lengths and attributes before using it, turning any
 * mismatch into a protocol error. A fixed table maps type bytes to display words and file
 * extensions, with hexadecimal fallbacks for types it lacks. calculator_file_of and file_name_for
 * give a received variable its file bytes and a file-system name, and screenshot_png turns
 * read_screen's pixels into a PNG. Opening and closing the connection stays with the caller.
 */
#include "usb/calculator_contents.h"

#include <array>

#include "common/bytes.h"
#include "common/file_names.h"
#include "common/hex.h"
#include "common/png.h"
#include "usb/dusb.h"
#include "usb/flash_file.h"
#include "usb/variable_name.h"

namespace corvane::usb {
namespace {

// Each free-memory value the calculator sends is 8 bytes. read_contents rejects any successful
// value of another length, and only the last 4 bytes are read, as a big-endian count.
constexpr std::size_t kFreeMemoryValue = 8;  // the free bytes are its last 4
// Two bytes per RGB565 pixel: 320 × 240 × 2 = 153600 bytes, the only screen size read_screen
// accepts.
constexpr std::size_t kScreenBytes = kScreenWidth * kScreenHeight * 2;

// More variables than a calculator's memory can hold: a device that keeps listing is not one.
constexpr std::size_t kMostListed = 65536;

// One row of the type table: the type byte, its display word and its file extension.
struct TypeInfo {
    std::uint8_t type;
    std::string_view name;
    std::string_view extension;
};
// Several types share an extension (Real, Real Fraction, Real Radical, Real Pi and Real Pi
// Fraction all use .8xn), so an extension alone does not give the type back.
constexpr std::array<TypeInfo, 27> kTypes{{
    {0x00, "Real", ".8xn"},
    {0x01, "List", ".8xl"},
    {0x02, "Matrix", ".8xm"},
    {0x03, "Equation", ".8xy"},
    {0x04, "String", ".8xs"},
    {0x05, "Program", ".8xp"},
    {0x06, "Protected Program", ".8xp"},
    {0x07, "Picture", ".8xi"},
    {0x08, "Graph Database", ".8xd"},
    {0x0C, "Complex", ".8xc"},
    {0x0D, "Complex List", ".8xl"},
    {0x0F, "Window Settings", ".8xw"},
    {0x10, "Saved Window", ".8xz"},
    {0x11, "Table Settings", ".8xt"},
    {0x13, "Backup", ".8xb"},
    {0x15, "AppVar", ".8xv"},
    {0x17, "Group", ".8xg"},
    {0x18, "Real Fraction", ".8xn"},
    {0x1A, "Image", ".8ca"},
    {0x1B, "Complex Fraction", ".8xc"},
    {0x1C, "Real Radical", ".8xn"},
    {0x1D, "Complex Radical", ".8xc"},
    {0x1E, "Complex Pi", ".8xc"},
    {0x1F, "Complex Pi Fraction", ".8xc"},
    {0x20, "Real Pi", ".8xn"},
    {0x21, "Real Pi Fraction", ".8xn"},
    {0x24, "Application", ".8ek"},
}};

// Linear search of the 27 rows. It returns nullptr for a type not in the table, and the callers
// then build a hexadecimal fallback.
const TypeInfo* info_of(std::uint8_t type) {
    for (const TypeInfo& t : kTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// Gives 0 when the parameter is absent or shorter than 4 bytes. Otherwise it reads the big-endian
// number in the last 4 bytes, so the 8-byte value 00 00 00 00 00 01 00 00 gives 65536.
std::uint32_t free_bytes(const std::vector<ParameterValue>& values, std::uint16_t id) {
    const ParameterValue* v = find_parameter(values, id);
    return v != nullptr && v->value.size() >= 4 ? read_be32(v->value, v->value.size() - 4) : 0;
}

}  // namespace

// An unknown type gets its byte as two upper-case hex digits: 0x0A, which the table lacks, gives
// "Type 0x0A".
std::string type_name(std::uint8_t type) {
    if (const TypeInfo* t = info_of(type)) return std::string(t->name);
    return "Type 0x" + hex_upper(type, 2);
}

// An unknown type gets ".8x" plus the byte in lower-case hex: 0x0A gives ".8x0a".
std::string file_extension(std::uint8_t type) {
    if (const TypeInfo* t = info_of(type)) return std::string(t->extension);
    return ".8x" + hex_bytes_lower(std::array<std::uint8_t, 1>{type});
}

// Runs two exchanges in order: a parameter request for free RAM and free archive, then a directory
// listing whose variable headers arrive until an end-of-transmission packet. Any send, receive or
// parse failure ends the operation with that error, and no partial contents are returned.
Result<CalculatorContents> read_contents(CalculatorConnection& connection) {
    // Starts the operation's own count of time waited on the calculator's delays.
    dusb::begin_operation(connection);
    CalculatorContents contents;
    const std::uint16_t memory[] = {dusb::param::kFreeRam, dusb::param::kFreeArchive};
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kParameterRequest, build_parameter_request(memory));
        !sent)
        return std::unexpected(sent.error());
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kParameterData, "free memory request");
    if (!answer) return std::unexpected(answer.error());
    auto values = parse_parameter_data(*answer);
    if (!values) return std::unexpected(values.error());
    // Only values the calculator answered without error are length-checked. A value it refused is
    // left to free_bytes, which gives 0 unless that value holds at least 4 bytes.
    for (const ParameterValue& v : *values)
        if (v.ok && v.value.size() != kFreeMemoryValue)
            return fail(protocol_error("free memory request", "a value is not 8 bytes long"));
    contents.free_ram = free_bytes(*values, dusb::param::kFreeRam);
    contents.free_archive = free_bytes(*values, dusb::param::kFreeArchive);

    constexpr std::string_view what = "directory listing";
    // Declared before the listing request, so it spans every answer of the listing until the
    // function returns.
    dusb::WholePieceReads whole_pieces(connection);
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kDirectoryListing, build_directory_request()); !sent)
        return std::unexpected(sent.error());
    for (;;) {
        auto packet = dusb::receive_answer(connection);
        if (!packet) return std::unexpected(packet.error());
        // The end-of-transmission packet is the only way the loop ends without failing.
        if (packet->type == dusb::vtype::kEndOfTransmission) break;
        // A rejection's code is the packet's first two bytes, read big-endian; an error packet
        // shorter than that reports code 0.
        if (packet->type == dusb::vtype::kError)
            return fail(dusb::rejection_message(what, packet->data.size() >= 2 ? read_be16(packet->data, 0) : 0));
        if (packet->type != dusb::vtype::kVariableHeader)
            return fail(protocol_error(what, "expected virtual packet 0x000A, got 0x" + hex_upper(packet->type, 4)));
        // Checked before the header is parsed, so at most 65536 variables are stored, and a
        // 65537th header fails the whole listing.
        if (contents.variables.size() == kMostListed)
            return fail(protocol_error(what, "the calculator listed more variables than it can hold"));
        auto header = parse_variable_header(packet->data);
        if (!header) return std::unexpected(header.error());
        ListedVariable v;
        v.name = std::move(header->name);
        const auto* size = header->attribute(dusb::attr::kSize);
        const auto* type = header->attribute(dusb::attr::kType);
        const auto* archived = header->attribute(dusb::attr::kArchived);
        // The type attribute is required and must be 4 bytes, of which only the last byte is the
        // type. A variable without one fails the listing rather than being skipped.
        if (type == nullptr || type->size() != 4) return fail(protocol_error(what, "a variable has no type"));
        v.type = (*type)[3];
        // Size is optional: an attribute that is missing or not 4 bytes leaves it at 0. Archived
        // is true only when its attribute's first byte is nonzero, and false when that attribute
        // is absent or empty.
        if (size != nullptr && size->size() == 4) v.size = read_be32(*size, 0);
        v.archived = archived != nullptr && !archived->empty() && (*archived)[0] != 0;
        contents.variables.push_back(std::move(v));
    }
    return contents;
}

// The request names the variable by the caller's bytes and type, and the answer comes as a
// variable header followed by a contents packet. The returned name and type are the requested
// ones, not values taken from the header.
Result<ReceivedVariable> read_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name,
                                          std::uint8_t type,
                                          const std::function<void(std::size_t, std::size_t)>& on_bytes) {
    dusb::begin_operation(connection);
    constexpr std::string_view what = "variable request";
    dusb::WholePieceReads whole_pieces(connection);
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kVariableRequest, build_variable_request(name, type));
        !sent)
        return std::unexpected(sent.error());
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kVariableHeader, what);
    if (!answer) return std::unexpected(answer.error());
    auto header = parse_variable_header(*answer);
    if (!header) return std::unexpected(header.error());

    ReceivedVariable variable;
    variable.name.assign(name.begin(), name.end());
    variable.type = type;
    // Archived and version keep their defaults (false, 0) when the header leaves them out.
    // Version, like the type in a listing, is the last byte of a 4-byte attribute.
    if (const auto* archived = header->attribute(dusb::attr::kArchived); archived != nullptr && !archived->empty())
        variable.archived = (*archived)[0] != 0;
    if (const auto* version = header->attribute(dusb::attr::kVersion); version != nullptr && version->size() == 4)
        variable.version = (*version)[3];
    // The announced size, when present as 4 bytes, feeds progress and is checked against the
    // contents that arrive.
    std::optional<std::size_t> size;
    if (const auto* announced = header->attribute(dusb::attr::kSize); announced != nullptr && announced->size() == 4)
        size = read_be32(*announced, 0);

    dusb::PieceCallback progress;
    // Progress is reported against the announced size, so no callback is built unless there is
    // both a listener and a size.
    if (on_bytes && size) {
        // The packet's bytes so far, less its 6-byte header.
        progress = [&](std::size_t packet_bytes) {
            // The count is clamped to the announced size and stays 0 until the header is complete.
            // For a 50-byte variable, 106 packet bytes report 50 of 50, and 4 bytes report 0 of
            // 50.
            on_bytes(std::min(packet_bytes > 6 ? packet_bytes - 6 : 0, *size), *size);
        };
    }
    auto contents = dusb::expect_virtual_packet(connection, dusb::vtype::kVariableContents, what, progress);
    if (!contents) return std::unexpected(contents.error());
    // A mismatch between announced and received size fails the whole receive. Without an announced
    // size, any length is accepted.
    if (size && contents->size() != *size)
        return fail(protocol_error(what, "the calculator announced " + std::to_string(*size) + " bytes and sent " +
                                             std::to_string(contents->size())));
    variable.data = std::move(*contents);
    return variable;
}

// Sends the delete request in a modify-variable packet and succeeds only on a data
// acknowledgement; the acknowledgement's contents are not inspected.
Result<> erase_variable(CalculatorConnection& connection, std::span<const std::uint8_t> name, std::uint8_t type) {
    dusb::begin_operation(connection);
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kModifyVariable, build_delete_request(name, type));
        !sent)
        return sent;
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kDataAcknowledgement, "deletion");
    if (!answer) return std::unexpected(answer.error());
    return {};
}

// Asks for the screen parameter alone. It accepts only an answer holding exactly that one value,
// without error, of exactly 153600 bytes.
Result<std::vector<std::uint16_t>> read_screen(CalculatorConnection& connection) {
    dusb::begin_operation(connection);
    constexpr std::string_view what = "screenshot request";
    dusb::WholePieceReads whole_pieces(connection);
    const std::uint16_t screen[] = {dusb::param::kScreen};
    if (auto sent = dusb::send_virtual_packet(connection, dusb::vtype::kParameterRequest, build_parameter_request(screen));
        !sent)
        return std::unexpected(sent.error());
    auto answer = dusb::expect_virtual_packet(connection, dusb::vtype::kParameterData, what);
    if (!answer) return std::unexpected(answer.error());
    auto values = parse_parameter_data(*answer);
    if (!values) return std::unexpected(values.error());
    if (values->size() != 1 || values->front().id != dusb::param::kScreen || !values->front().ok)
        return fail(protocol_error(what, "the calculator gave no screen"));
    const auto& bytes = values->front().value;
    if (bytes.size() != kScreenBytes)
        return fail(protocol_error(what, "the calculator sent a screen of " + std::to_string(bytes.size()) +
                                             " bytes instead of " + std::to_string(kScreenBytes)));
    std::vector<std::uint16_t> pixels(kScreenWidth * kScreenHeight);
    // Pixels are little-endian 16-bit words in row order: pixel i is built from bytes 2i and 2i +
    // 1.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = read_le16(bytes, 2 * i);
    return pixels;
}

// The name bytes are taken as text unchanged for both file kinds. A Flash-file failure is reported
// with the readable name and the writer's reason, while any variable-file failure is reported as
// the variable being too large.
Result<std::vector<std::uint8_t>> calculator_file_of(const ReceivedVariable& variable) {
    const std::string text(variable.name.begin(), variable.name.end());
    if (variable.type == kFlashApplicationType) {
        auto file = write_flash_file(text, variable.data);
        if (!file) return fail(readable_name(variable.name) + " cannot be saved: " + file.error());
        return file;
    }
    // A single entry carrying the received data, version and archived flag, with the name
    // converted by file_name_of for the variable's type.
    const VariableEntry entry{variable.type, file_name_of(text, variable.type), variable.version, variable.archived,
                              variable.data};
    auto file = write_variable_file(std::span(&entry, 1));
    if (!file) return fail(text + " is too large for a calculator variable file.");
    return file;
}

std::string file_name_for(std::string_view name, std::uint8_t type) {
    // The calculator's names are short and mostly letters, but a device may send anything: what a file
    // system would read as part of a path, or a terminal as a command, becomes '_', and a name that would
    // make a hidden file keeps its dots behind one.
    std::string stem = harmless_name(name);
    // The underscore covers an empty stem and a leading dot: ".abc" becomes "_.abc", and an empty
    // name becomes "_" before the extension. The whole result then passes through safe_file_name.
    if (stem.empty() || stem.front() == '.') stem.insert(stem.begin(), '_');
    return safe_file_name(stem + file_extension(type));
}

// Converts the RGB565 pixels to RGB and encodes a 320 × 240 image, so the span must hold the pixel
// count read_screen returns.
Result<std::vector<std::uint8_t>> screenshot_png(std::span<const std::uint16_t> pixels) {
    return encode_png_rgb(kScreenWidth, kScreenHeight, rgb_of_rgb565(pixels));
}

}  // namespace corvane::usb
