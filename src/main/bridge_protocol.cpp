#include "main/bridge_protocol.h"

#include <cstdio>
#include <random>

namespace corvane {

BridgeProtocol::BridgeProtocol() {
    std::random_device source;
    for (int i = 0; i < 8; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", source());
        key_ += part;
    }
}

std::string BridgeProtocol::script(std::string_view bridge_template) const {
    std::string source(bridge_template);
    if (auto at = source.find(kBridgeKeyPlaceholder); at != std::string::npos)
        source.replace(at, kBridgeKeyPlaceholder.size(), key_);
    return source;
}

Result<Json> BridgeProtocol::open(std::string_view message) const {
    Json parsed = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains("key") || !parsed["key"].is_string() || parsed["key"] != key_)
        return fail(std::string(kBridgeRefused));
    parsed.erase("key");
    return parsed;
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
