#pragma once

// Reading a request's JSON text. A file sent to the calculator arrives as an array of byte values
// (`send_file`'s "data"): a DOM of one number per byte costs tens of bytes and an allocation per byte,
// so each array under the top-level "args" that holds only integers 0 to 255 is kept as a binary value
// instead (ArgumentDecoder<std::vector<std::uint8_t>> takes both forms). Everything else reads exactly
// as Json::parse reads it.

#include <string_view>

#include "common/json.h"

namespace corvane {

// The parsed value, or a discarded value when `text` is not one whole JSON text.
Json parse_request_json(std::string_view text);

}  // namespace corvane
