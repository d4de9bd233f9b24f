#pragma once

// The bridge between the page and the back end, as every web-view host speaks it. The host carries
// strings both ways and knows nothing of their shape:
//   page -> host: the text the bridge script posted, {"key": ..., "cmd": ..., "args": ...} for a command
//                 or {"key": ..., "url": ..., ...} for a fetch;
//   host -> page: a reply, either the JSON text of the result or the plain error text;
//   host -> page: an event, as a script that calls window.__corvane_emit(event, payload).
// Only the bridge script in our page's top frame knows the key (the host injects it there alone), so
// that a frame of another origin cannot reach the back end.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/request_json.h"

namespace corvane {

inline constexpr std::string_view kBridgeKeyPlaceholder = "__CORVANE_BRIDGE_KEY__";
inline constexpr std::string_view kBridgeRefused = "This page may not call the Corvane back end";
// The largest message the page may post: the largest request any front end reads.
inline constexpr std::size_t kBridgeMessageLimit = kRequestSizeLimit;
inline constexpr std::string_view kBridgeMessageTooLarge = kRequestTooLarge;

class BridgeProtocol {
public:
    // A new random key.
    BridgeProtocol();
    explicit BridgeProtocol(std::string key) : key_(std::move(key)) {}

    // The bridge script with this key put in place of its placeholder.
    std::string script(std::string_view bridge_template) const;

    // A message from the page: its members without the key, or why not. Its size and its key are
    // checked before anything of it is parsed: the bridge script writes the key first, so a message
    // that does not begin {"key":"<our key>" is refused unread; one over kBridgeMessageLimit too.
    Result<Json> open(std::string_view message) const;

    // The reply to a message: the JSON text of a result, or the error text.
    struct ReplyText {
        bool ok = false;
        std::string text;
    };
    static ReplyText reply_text(const Result<Json>& result);

    // The script that hands an event to the page's listeners.
    static std::string event_script(std::string_view event, const Json& payload);

private:
    std::string key_;
};

}  // namespace corvane
