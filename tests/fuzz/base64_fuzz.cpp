// Base64 fed in pieces split where the input says must decide exactly as decoding it in one go: the
// same bytes, or the same fault. What decodes must encode back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/base64.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 3) return 0;
    const auto alphabet = (bytes[0] & 1) ? Base64Alphabet::Url : Base64Alphabet::Standard;
    const auto padding = (bytes[0] & 2) ? Base64Padding::Required : Base64Padding::Forbidden;
    // Up to two split points, as offsets into the text.
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 3, size - 3);
    std::size_t first = text.empty() ? 0 : bytes[1] % (text.size() + 1);
    std::size_t second = text.empty() ? 0 : bytes[2] % (text.size() + 1);
    if (second < first) std::swap(first, second);

    auto whole = base64_decode(text, alphabet, padding);

    Base64Decoder decoder(alphabet, padding);
    std::vector<std::uint8_t> pieces;
    bool ok = decoder.feed(text.substr(0, first), pieces) && decoder.feed(text.substr(first, second - first), pieces) &&
              decoder.feed(text.substr(second), pieces) && decoder.finish(pieces);

    if (ok != whole.has_value()) std::abort();
    if (ok) {
        if (pieces != *whole) std::abort();
        if (base64_encode(*whole, alphabet, padding) != text) std::abort();
    } else if (decoder.error() != whole.error()) {
        std::abort();
    }
    return 0;
}
