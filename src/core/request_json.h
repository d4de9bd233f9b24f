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
inline constexpr std::string_view kRequestNotJson = "The request is not valid JSON";
inline constexpr std::string_view kRequestTooDeep = "The request is nested more than 64 levels deep";

// The parsed value, or why there is none: kRequestNotJson when `text` is not one whole JSON text,
// kRequestTooDeep when it nests deeper than kRequestNestingLimit.
Result<Json> parse_request_json(std::string_view text);

// Overwrites every text and byte array inside `value` with zeros (a request's arguments may carry the
// session token), without recursion.
void wipe_json(Json& value);

}  // namespace corvane
