#pragma once

// The bridge over a web view whose page can only post text to the host and be posted text back, with no
// reply of its own to a message (WebView2: chrome.webview.postMessage and PostWebMessageAsJson). The page's
// side (webview2_bridge.js) numbers each message and names the handler it is for, in front of the message
// exactly as the bridge script wrote it:
//     {handler} "\n" {id} "\n" {message}
// and the host answers with {"id": id, "ok": true, "value": result} or {"id": id, "ok": false,
// "error": text}. The message itself goes on to the bridge protocol unread, key first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/bridge_protocol.h"

namespace corvane {

enum class BridgeHandler { Command, Fetch };

struct PostedMessage {
    BridgeHandler handler = BridgeHandler::Command;
    std::uint64_t id = 0;
    std::string_view message;  // a view into the posted text
};

// The posted text split into its parts; nothing for text of any other shape (an unknown handler, an id that
// is not a decimal number of at most 15 digits).
std::optional<PostedMessage> split_posted_message(std::string_view text);

// The JSON text that answers message `id`.
std::string posted_reply(std::uint64_t id, const BridgeProtocol::ReplyText& reply);

// The path of one of our page's files that a request for `uri` asks for ("index.html", "assets/app.js"):
// the part after "{kAppOrigin}/" up to a query or fragment, `page` for the bare origin. Nothing for an
// address outside our origin or a path that climbs out of it ("..", a backslash, percent-encoding).
std::optional<std::string> asset_path(std::string_view uri, std::string_view page);

}  // namespace corvane
