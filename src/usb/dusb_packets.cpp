/*
 * Builds the byte payloads of the link's requests and parses two of its answers, writing and
 * reading every multi-byte field big-endian through append_be16, append_be32 and read_be16. The
 * per-variable requests share append_name_field and append_attribute, so each one starts with the
 * name field and carries its type as a 4-byte attribute value. The parsers walk the data with a
 * running offset `at` and check the bytes left before each read. When too few bytes remain, they
 * fail with protocol_error text instead of reading past the end.
 */
#include "usb/dusb_packets.h"

#include <string>

#include "common/bytes.h"
#include "usb/dusb.h"

namespace corvane::usb {

void append_name_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> name) {
    // An empty folder byte comes first, then the name's length byte and the name, and a closing 00
    // ends the field.
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0x00);
}

void append_attribute(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> value) {
    // The length is the value's byte count. For example, the 4-byte value from
    // type_attribute_value is written as 00 04 followed by those four bytes.
    append_be16(out, id);
    append_be16(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::array<std::uint8_t, 4> type_attribute_value(std::uint8_t family, std::uint8_t type) {
    return {0xF0, family, 0x00, type};
}

std::string protocol_error(std::string_view what, std::string_view detail) {
    return "Protocol error during " + std::string(what) + ": " + std::string(detail);
}

// Example: ids {1, 2} give 00 02 00 01 00 02.
std::vector<std::uint8_t> build_parameter_request(std::span<const std::uint16_t> parameters) {
    std::vector<std::uint8_t> out;
    append_be16(out, static_cast<std::uint16_t>(parameters.size()));
    for (std::uint16_t p : parameters) append_be16(out, p);
    return out;
}

std::vector<std::uint8_t> build_directory_request() {
    // Three attributes asked of every variable (size, type, archived), then the calculator's fixed tail.
    std::vector<std::uint8_t> out;
    // This attribute count is 32 bits wide, unlike the 16-bit counts in the other requests.
    append_be32(out, 3);
    for (std::uint16_t id : {dusb::attr::kSize, dusb::attr::kType, dusb::attr::kArchived}) append_be16(out, id);
    out.insert(out.end(), {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01});
    return out;
}

std::vector<std::uint8_t> build_variable_request(std::span<const std::uint8_t> name, std::uint8_t type) {
    std::vector<std::uint8_t> out;
    append_name_field(out, name);
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    // An application is asked about under the application type family and without its size. Any
    // other type uses the variable family and also asks for size.
    const bool application = type == kFlashApplicationType;
    // The attributes asked back: archived and version, and the size of a variable.
    if (application) {
        append_be16(out, 2);
        for (std::uint16_t id : {dusb::attr::kArchived, dusb::attr::kVersion}) append_be16(out, id);
    } else {
        append_be16(out, 3);
        for (std::uint16_t id : {dusb::attr::kArchived, dusb::attr::kVersion, dusb::attr::kSize}) append_be16(out, id);
    }
    // One attribute follows, the request type, which tells the calculator which kind of object
    // `name` is.
    append_be16(out, 1);
    append_attribute(out, dusb::attr::kRequestType,
                     type_attribute_value(application ? dusb::type_family::kApplication : dusb::type_family::kVariable,
                                          type));
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

std::vector<std::uint8_t> build_delete_request(std::span<const std::uint8_t> name, std::uint8_t type) {
    std::vector<std::uint8_t> out;
    append_name_field(out, name);
    append_be16(out, 1);
    append_attribute(out, dusb::attr::kRequestType, type_attribute_value(dusb::type_family::kDeletion, type));
    out.insert(out.end(), {0x01, 0x00, 0x00, 0x00, 0x00});
    return out;
}

Result<std::vector<ParameterValue>> parse_parameter_data(std::span<const std::uint8_t> data, std::string_view what) {
    if (data.size() < 2) return fail(protocol_error(what, "the answer is too short"));
    // Each entry is id (2) and error (1). Length (2) and the value follow only when the error byte
    // is zero. Entries with an error are still kept, with ok false and an empty value.
    const std::size_t count = read_be16(data, 0);
    std::vector<ParameterValue> values;
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (data.size() < at + 3) return fail(protocol_error(what, "the answer is too short"));
        ParameterValue v;
        v.id = read_be16(data, at);
        v.ok = data[at + 2] == 0;
        at += 3;
        if (v.ok) {
            if (data.size() < at + 2) return fail(protocol_error(what, "the answer is too short"));
            std::size_t length = read_be16(data, at);
            at += 2;
            // The screen is larger than the length field can say: the field holds its low 16 bits, and
            // the value runs to the end of the packet.
            const std::size_t rest = data.size() - at;
            // Only the last value is stretched, and only when the bytes left agree with the length
            // in their low 16 bits. For example, with 70000 bytes left and a length field of 4464
            // (70000 − 65536), the length becomes 70000.
            if (i + 1 == count && rest > length && (rest & 0xFFFF) == length) length = rest;
            if (rest < length) return fail(protocol_error(what, "a value runs past the end of the answer"));
            v.value.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        values.push_back(std::move(v));
    }
    return values;
}

const ParameterValue* find_parameter(std::span<const ParameterValue> values, std::uint16_t id) {
    // The first entry with this id that the calculator answered wins. The pointer is into `values`
    // and is valid only while that storage lives.
    for (const ParameterValue& v : values)
        if (v.id == id && v.ok) return &v;
    return nullptr;
}

const std::vector<std::uint8_t>* VariableHeaderPacket::attribute(std::uint16_t id) const {
    // This is a linear search that returns the first match. The pointer is into `attributes` and
    // must not outlive this header or survive a change to it.
    for (const auto& [key, value] : attributes)
        if (key == id) return &value;
    return nullptr;
}

Result<VariableHeaderPacket> parse_variable_header(std::span<const std::uint8_t> data) {
    constexpr std::string_view what = "directory listing";
    const auto too_short = [&] { return fail(protocol_error(what, "a variable's header is cut short")); };
    // 00 | L | name | 00 | count (2) | {id (2) | error (1) | [length (2) | value]}
    if (data.size() < 2) return too_short();
    // The first byte is the folder's length, and the folder's bytes are skipped unread.
    const std::size_t folder = data[0];
    std::size_t at = 1 + folder;
    if (data.size() < at + 1) return too_short();
    const std::size_t length = data[at];
    at += 1;
    // There must be room for the name, the 00 after it, and the 2-byte attribute count.
    if (data.size() < at + length + 3) return too_short();
    VariableHeaderPacket header;
    header.name.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + length));
    // Skips the name and its closing 00 separator.
    at += length + 1;
    const std::size_t count = read_be16(data, at);
    at += 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (data.size() < at + 3) return too_short();
        const std::uint16_t id = read_be16(data, at);
        const bool ok = data[at + 2] == 0;
        at += 3;
        if (!ok) continue;  // the calculator has no such attribute for this variable
        if (data.size() < at + 2) return too_short();
        const std::size_t size = read_be16(data, at);
        at += 2;
        if (data.size() < at + size) return too_short();
        header.attributes.emplace_back(id, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                                     data.begin() + static_cast<std::ptrdiff_t>(at + size)));
        at += size;
    }
    return header;
}

}  // namespace corvane::usb
