#include "main/bridge_protocol.h"

#include <array>
#include <cstdint>

#include "common/hex.h"
#include "common/wipe.h"
#include "core/request_json.h"
#include "main/system_random.h"

namespace corvane {

// 32 bytes from the system's random source. Without them there is no key the page cannot guess: the
// program stops rather than run with a weak one.
BridgeProtocol::BridgeProtocol() {
    std::array<std::uint8_t, 32> bytes{};
    fill_system_random(bytes);
    key_ = hex_bytes_lower(bytes);
    wipe(bytes);
}

std::string BridgeProtocol::script(std::string_view bridge_template) const {
    std::string source(bridge_template);
    if (auto at = source.find(kBridgeKeyPlaceholder); at != std::string::npos)
        source.replace(at, kBridgeKeyPlaceholder.size(), key_);
    return source;
}

Result<Json> BridgeProtocol::open(std::string_view message) const {
    if (message.size() > kBridgeMessageLimit) return fail(std::string(kBridgeMessageTooLarge));
    // {"key":"<key>" and then the next member or the end; compared without stopping at the first
    // difference, so that the time taken tells nothing of the key.
    const std::string_view head = "{\"key\":\"";
    const std::size_t key_end = head.size() + key_.size();
    if (message.size() < key_end + 2) return fail(std::string(kBridgeRefused));
    unsigned char difference = 0;
    for (std::size_t i = 0; i < head.size(); ++i) difference |= static_cast<unsigned char>(message[i] ^ head[i]);
    for (std::size_t i = 0; i < key_.size(); ++i)
        difference |= static_cast<unsigned char>(message[head.size() + i] ^ key_[i]);
    if (difference != 0 || message[key_end] != '"' || (message[key_end + 1] != ',' && message[key_end + 1] != '}'))
        return fail(std::string(kBridgeRefused));

    auto parsed = parse_request_json(message);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->is_object()) return fail(std::string(kBridgeRefused));
    parsed->erase("key");
    return std::move(*parsed);
}

BridgeProtocol::ReplyText BridgeProtocol::reply_text(const Result<Json>& result) {
    if (!result) return {false, result.error()};
    return {true, result->dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string BridgeProtocol::event_script(std::string_view event, const Json& payload) {
    return "window.__corvane_emit(" + Json(std::string(event)).dump() + "," +
           payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace corvane
