/*
 * Parses the text the page's bridge posts into a handler, an id and a message, builds the JSON
 * reply that answers it, and maps an address under the app origin to the path of an embedded page
 * file. The id taken by split_posted_message goes back unchanged through posted_reply, so the page
 * can match each answer to its message.
 */
#include "main/posted_message.h"

#include <algorithm>
#include <charconv>

#include "common/json.h"
#include "main/content_policy.h"

namespace corvane {

std::optional<PostedMessage> split_posted_message(std::string_view text) {
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    // Only the first two newlines split: the message may hold newlines of its own. Example:
    // "corvane\n7\n{}\nx" gives handler Command, id 7 and message "{}\nx".
    const std::size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    PostedMessage posted;
    const std::string_view handler = text.substr(0, first);
    if (handler == "corvane") {
        posted.handler = BridgeHandler::Command;
    } else if (handler == "corvane-fetch") {
        posted.handler = BridgeHandler::Fetch;
    } else {
        return std::nullopt;
    }
    const std::string_view id = text.substr(first + 1, second - first - 1);
    // JavaScript numbers stay exact up to 2^53: 15 digits always are.
    if (id.empty() || id.size() > 15 || id.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The result is not checked because at most 15 decimal digits always fit in a uint64, so after
    // the checks above the parse cannot overflow or fail.
    std::from_chars(id.data(), id.data() + id.size(), posted.id);
    posted.message = text.substr(second + 1);
    return posted;
}

std::string posted_reply(std::uint64_t id, const BridgeProtocol::ReplyText& reply) {
    // The result is already JSON text: it goes in as it is rather than parsed and written again.
    std::string text = "{\"id\":" + std::to_string(id);
    if (reply.ok) {
        text += ",\"ok\":true,\"value\":";
        text += reply.text;
    } else {
        text += ",\"ok\":false,\"error\":";
        // The error text is written as a quoted JSON string, and invalid UTF-8 is replaced rather
        // than thrown on, so any error text still yields a reply.
        text += Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += '}';
    return text;
}

std::optional<std::string> asset_path(std::string_view uri, std::string_view page) {
    if (!uri.starts_with(kAppOrigin)) return std::nullopt;
    std::string_view rest = uri.substr(kAppOrigin.size());
    // The origin must be followed by a separator or nothing, so an address that merely starts with
    // the origin's characters and goes on is refused.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return std::string(page);
    if (rest.find_first_of("\\%") != std::string_view::npos) return std::nullopt;
    // Each pass takes the segment up to the next slash and moves start past it. A trailing slash
    // leaves one more pass with an empty segment, which is refused, as is "assets//app.js";
    // "assets/app.js" passes.
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view segment = rest.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return std::string(rest);
}

}  // namespace corvane
