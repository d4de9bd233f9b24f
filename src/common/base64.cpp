#include "common/base64.h"

#include <array>

#include "common/hex.h"

namespace corvane {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> reverse(std::string_view symbols) {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < symbols.size(); ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kStandardValues = reverse(kStandard);
constexpr auto kUrlValues = reverse(kUrl);

std::string describe(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b < 0x7F) return std::string("'") + c + "'";
    return "byte 0x" + hex_upper(b, 2);
}

std::string invalid_character(char c, std::size_t offset) {
    return "invalid character " + describe(c) + " at offset " + std::to_string(offset);
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                Base64Padding padding) {
    const auto& values = alphabet == Base64Alphabet::Standard ? kStandardValues : kUrlValues;

    std::size_t data_length = text.size();
    if (padding == Base64Padding::Required) {
        if (text.size() % 4 != 0) return fail(std::string("invalid input length"));
        while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') --data_length;
    }
    // A lone character in the last group carries fewer than 8 bits: no byte can end there.
    if (data_length % 4 == 1) {
        // Report a bad character before a bad length, as it is the more useful of the two.
        for (std::size_t i = 0; i < data_length; ++i)
            if (values[static_cast<unsigned char>(text[i])] == kInvalid) return fail(invalid_character(text[i], i));
        return fail(std::string("invalid input length"));
    }
    if (padding == Base64Padding::Required && data_length % 4 != 0 && text.size() - data_length != 4 - data_length % 4)
        return fail(std::string("invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        std::uint8_t v = values[static_cast<unsigned char>(text[i])];
        if (v == kInvalid) return fail(invalid_character(text[i], i));
        accumulator = (accumulator << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    if (accumulator != 0)  // the last character's unused bits
        return fail("invalid last character " + describe(text[data_length - 1]) + " at offset " +
                    std::to_string(data_length - 1));
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const std::string_view symbols = alphabet == Base64Alphabet::Standard ? kStandard : kUrl;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += symbols[v >> 18];
        out += symbols[(v >> 12) & 63];
        out += symbols[(v >> 6) & 63];
        out += symbols[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += symbols[v >> 18];
        out += symbols[(v >> 12) & 63];
        if (rest == 2) out += symbols[(v >> 6) & 63];
        if (padding == Base64Padding::Required) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

}  // namespace corvane
