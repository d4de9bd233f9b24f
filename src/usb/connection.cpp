/*
 * Finds calculators on the USB bus, names them, opens and closes connections to them, and works
 * out each one's identity. find_calculators filters by vendor and product id and sorts by bus,
 * ports and address. open_connection matches a requested id against device_id and takes the first
 * calculator when none is asked for. Opening claims the first interface of the active
 * configuration, then negotiates the buffer size and does the handshake, in that order.
 * identify_calculator asks the calculator for its identity and falls back to the serial number or
 * a hash of the bus position.
 */
#include "usb/connection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "usb/dusb.h"
#include "usb/dusb_packets.h"

namespace corvane::usb {
namespace {

constexpr std::string_view kNoInterface = "No USB interface found on the calculator";
// Buffer length handed to the ASCII string-descriptor read of the serial number.
constexpr std::size_t kSerialBufferLength = 255;

// The identity the calculator gives in its parameter reply, when the reply is usable: the first value
// (count (2) | id (2) | error (1) | length (2) | value), whatever the count and id say.
constexpr std::size_t kFirstValueOffset = 7;
// Reads only the first value, ignoring the count and id bytes. Its error byte at offset 4 must be
// 0, its length at offsets 5–6 must be nonzero, and that many bytes must follow offset 7; five
// value bytes give ten upper-case hex digits. Any other packet type gives nothing.
std::optional<std::string> identity_from_reply(const dusb::VirtualPacket& reply) {
    if (reply.type != dusb::vtype::kParameterData) return std::nullopt;
    const auto& p = reply.data;
    if (p.size() < kFirstValueOffset || p[4] != 0) return std::nullopt;
    std::size_t n = read_be16(p, 5);
    if (n == 0 || p.size() < n + kFirstValueOffset) return std::nullopt;
    return hex_bytes_upper(std::span(p).subspan(kFirstValueOffset, n));
}

// Returns the first `bytes` bytes of the SHA-256 digest in lower-case hex, so 8 bytes give 16
// characters. It returns "UNKNOWN" if the digest fails or is shorter.
std::string sha256_prefix_hex(std::string_view text, std::size_t bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < bytes)
        return "UNKNOWN";
    return hex_bytes_lower(std::span(digest).first(bytes));
}

// The identity from the USB descriptors, when the calculator gave none.
Result<std::string> identity_from_descriptors(CalculatorConnection& connection) {
    Device& device = connection.handle().device();
    auto descriptor = device.device_descriptor();
    if (!descriptor) return fail(describe_usb_error(stage::kReadingDescriptor, descriptor.error()));

    // When a serial-number string exists, it is the identity if it reads and is valid UTF-8.
    // Otherwise the identity is "UNKNOWN", with no fallback to the hash below.
    if (descriptor->serial_number_index != 0) {
        auto serial = connection.handle().string_descriptor_ascii(descriptor->serial_number_index, kSerialBufferLength);
        if (serial && is_valid_utf8(*serial)) return *serial;
        return std::string("UNKNOWN");
    }
    // No serial number: a stable text from the ids and the port the calculator is plugged into.
    std::string port = hex_upper(kCalculatorVendorId, 4) + hex_upper(kCalculatorProductId, 4) +
                       hex_upper(device.bus_number(), 2) + hex_upper(device.device_address(), 2);
    // The hashed text is twelve upper-case hex digits: vendor id, product id, bus number and
    // device address. For bus 1, address 5, it is "0451E0080105".
    return sha256_prefix_hex(port, 8);
}

}  // namespace

// Bus number, a dash, then the port path joined by dots: bus 1 through ports 4 and 2 gives
// "1-4.2". Without a port path, the device address follows an @, as in "1-@7".
std::string device_id(Device& device) {
    std::string id = std::to_string(device.bus_number()) + "-";
    const std::vector<std::uint8_t> ports = device.port_numbers();
    if (ports.empty()) return id + "@" + std::to_string(device.device_address());
    for (std::size_t i = 0; i < ports.size(); ++i) id += (i > 0 ? "." : "") + std::to_string(ports[i]);
    return id;
}

Result<std::vector<std::shared_ptr<Device>>> find_calculators(UsbBackend& usb) {
    auto devices = usb.devices();
    if (!devices) return fail(describe_usb_error(stage::kEnumerating, devices.error()));
    std::vector<std::shared_ptr<Device>> calculators;
    for (const auto& device : *devices) {
        auto descriptor = device->device_descriptor();
        if (!descriptor) continue;  // unreadable: not ours to worry about
        if (descriptor->vendor_id == kCalculatorVendorId && descriptor->product_id == kCalculatorProductId)
            calculators.push_back(device);
    }
    // By their places (bus, then ports), whatever order the system lists them in: a class set shows the
    // same calculators in the same order every time, and "the first" is the same one.
    struct Place {
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        std::uint8_t address;
        // The defaulted comparison orders by bus, then by the port list element by element, then
        // by address.
        auto operator<=>(const Place&) const = default;
    };
    std::vector<std::pair<Place, std::shared_ptr<Device>>> placed;
    for (auto& c : calculators) placed.push_back({Place{c->bus_number(), c->port_numbers(), c->device_address()}, c});
    // The sort is stable, so two devices at the same place keep the order the backend listed them
    // in.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // placed has one entry per calculator, so the sorted devices overwrite the list in place.
    for (std::size_t i = 0; i < placed.size(); ++i) calculators[i] = std::move(placed[i].second);
    return calculators;
}

std::string no_such_calculator(std::string_view device) {
    return "No calculator with id " + std::string(device) + " is connected.";
}

Result<CalculatorConnection> open_connection(Device& calculator) {
    auto handle = calculator.open();
    if (!handle) return fail(describe_usb_error(stage::kOpening, handle.error()));

    // The handle closes itself on every early return below.
    auto config = calculator.active_config_descriptor();
    if (!config) return fail(describe_usb_error(stage::kReadingConfiguration, config.error()));
    // Only the first interface number of the active configuration's first interface list is used;
    // a configuration with none fails.
    if (config->interfaces.empty() || config->interfaces.front().empty()) return fail(std::string(kNoInterface));
    const std::uint8_t interface_number = config->interfaces.front().front();

    if (auto claimed = (*handle)->claim_interface(interface_number); !claimed)
        return fail(describe_usb_error(stage::kClaiming, claimed.error()));

    CalculatorConnection connection(std::move(*handle), interface_number);
    // Negotiation comes before the handshake. A failure in either releases the interface and the
    // handle through close_connection before the error is returned.
    if (auto negotiated = dusb::negotiate_buffer_size(connection); !negotiated) {
        close_connection(std::move(connection));
        return std::unexpected(negotiated.error());
    }
    if (auto greeted = dusb::connection_handshake(connection); !greeted) {
        close_connection(std::move(connection));
        return std::unexpected(greeted.error());
    }
    return connection;
}

Result<CalculatorConnection> open_connection(UsbBackend& usb, const std::optional<std::string>& device) {
    auto calculators = find_calculators(usb);
    if (!calculators) return std::unexpected(calculators.error());
    std::shared_ptr<Device> calculator;
    for (const auto& candidate : *calculators) {
        // With no id, the first calculator in sorted order is taken; with one, the first whose
        // device_id matches exactly.
        if (!device || device_id(*candidate) == *device) {
            calculator = candidate;
            break;
        }
    }
    // Drops the list's references to every other device; `calculator` still holds the chosen one.
    calculators->clear();
    // An unknown id gets the no_such_calculator sentence, and an empty bus gets the general
    // not-found message.
    if (!calculator) return fail(device ? no_such_calculator(*device) : std::string(kCalculatorNotFound));
    return open_connection(*calculator);
}

// Takes the connection by value, so the caller's moved-from object no longer holds the handle.
void close_connection(CalculatorConnection connection) { connection.close(); }

Result<CalculatorIdentity> identify_calculator(CalculatorConnection& connection) {
    // Asked of the calculator first; any failure of that exchange is not reported.
    dusb::begin_operation(connection);
    const std::uint16_t asked[] = {dusb::param::kIdentity};
    // Set when any reply arrives, usable or not. It becomes the identity's second field when the
    // identity comes from the descriptors.
    bool answered = false;
    if (dusb::send_virtual_packet(connection, dusb::vtype::kParameterRequest, build_parameter_request(asked))) {
        if (auto reply = dusb::receive_answer(connection)) {
            answered = true;
            if (auto identity = identity_from_reply(*reply)) return CalculatorIdentity{*identity, true};
        }
    }
    // Reached when the request could not be sent, no reply came, or the reply held no usable
    // identity; only a descriptor failure is reported as an error.
    auto identity = identity_from_descriptors(connection);
    if (!identity) return std::unexpected(identity.error());
    return CalculatorIdentity{*identity, answered};
}

Result<std::string> read_calculator_id(CalculatorConnection& connection) {
    auto identity = identify_calculator(connection);
    if (!identity) return std::unexpected(identity.error());
    return std::move(identity->id);
}

}  // namespace corvane::usb
