#pragma once

// Reading a request's JSON text. A file sent to the calculator arrives as an array of byte values
// (`send_file`'s "data"): a DOM of one number per byte costs tens of bytes and an allocation per byte,
// so each array under the top-level "args" that holds only integers 0 to 255 is kept as a binary value
// instead (ArgumentDecoder<std::vector<std::uint8_t>> takes both forms). Everything else reads exactly
// as Json::parse reads it.

#include <cstddef>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace corvane {

// How deep a request may nest its objects and arrays (the request object itself is the first level).
// Ours need three; reading stops at the first level too many, so that no deeper value is ever built,
// copied or written out (each of which takes stack in proportion to the depth).
inline constexpr std::size_t kRequestNestingLimit = 64;
// The longest request text read at all, by the window and the runner alike (a file for the calculator, in
// send_file's byte array, is the largest thing a request carries).
inline constexpr std::size_t kRequestSizeLimit = std::size_t{64} << 20;
inline constexpr std::string_view kRequestNotJson = "The request is not valid JSON";
inline constexpr std::string_view kRequestTooDeep = "The request is nested more than 64 levels deep";
inline constexpr std::string_view kRequestTooLarge = "The request is larger than the 64 MiB allowed";
inline constexpr std::string_view kRequestHasNul = "The request contains a NUL byte";

// The parsed value, or why there is none: kRequestTooLarge when `text` is longer than kRequestSizeLimit
// and kRequestHasNul when it holds a NUL byte (both refused unread; JSON text has no NUL, and the reader
// would take one for the end of the text), kRequestNotJson when it is not one whole JSON text,
// kRequestTooDeep when it nests deeper than kRequestNestingLimit. When reading fails and `id` is given,
// it receives the top-level "id" if the reading got past the whole of its value, else null, so that the
// refusal can still name the request without reading the text again.
Result<Json> parse_request_json(std::string_view text, Json* id = nullptr);

// Overwrites every text and byte array inside `value` with zeros (a request's arguments may carry the
// session token), without recursion.
void wipe_json(Json& value);

}  // namespace corvane
