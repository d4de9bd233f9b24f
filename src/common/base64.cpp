/*
 * Strict Base64 as a small state machine over groups of four characters, plus a matching encoder.
 * Compile-time tables map each byte to its 6-bit value or kInvalid. feed packs values into group_
 * and emits three bytes per full group, while finish settles a partial or padded last group and
 * requires its spare bits to be zero. base64_decode calls feed once, then finish, and reports only
 * the first fault.
 */
#include "common/base64.h"

#include <array>

#include "common/hex.h"

namespace corvane {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte outside the alphabet maps to 0xFF, which no 6-bit value can equal, so one lookup both
// validates and decodes.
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
    // Printable ASCII other than space is quoted; space, controls and bytes from 0x7F up are shown
    // in hex, e.g. a tab as "byte 0x09".
    if (b >= 0x21 && b < 0x7F) return std::string("'") + c + "'";
    return "byte 0x" + hex_upper(b, 2);
}

}  // namespace

Base64Decoder::Base64Decoder(Base64Alphabet alphabet, Base64Padding padding)
    : values_(alphabet == Base64Alphabet::Standard ? kStandardValues.data() : kUrlValues.data()), padding_(padding) {}

// Only the first failure is kept, so later faults never overwrite the message about the original
// one.
bool Base64Decoder::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool Base64Decoder::fail_at(char c, std::size_t offset) {
    return fail("invalid character " + describe(c) + " at offset " + std::to_string(offset));
}

bool Base64Decoder::feed(std::string_view chars, std::vector<std::uint8_t>& out) {
    if (!error_.empty()) return false;
    for (char c : chars) {
        const std::size_t at = offset_++;
        const std::uint8_t v = values_[static_cast<unsigned char>(c)];
        if (v == kInvalid) {
            // Padding: only with Required, only in the last two places of a group, and nothing after it.
            // (a group completed by padding ends the text: in_group_ stays at 4)
            if (c != '=' || padding_ == Base64Padding::Forbidden || in_group_ < 2 || in_group_ == 4)
                return fail_at(c, at);
            // The first '=' offset is remembered so that data found after padding reports the
            // padding, not the data, as misplaced.
            if (pads_ == 0) first_pad_ = at;
            ++pads_;
            ++in_group_;
            continue;
        }
        if (pads_ > 0) return fail_at('=', first_pad_);  // data after the padding: the padding was misplaced
        group_ = (group_ << 6) | v;
        last_data_ = c;
        last_data_offset_ = at;
        if (++in_group_ == 4) {
            out.push_back(static_cast<std::uint8_t>(group_ >> 16));
            out.push_back(static_cast<std::uint8_t>(group_ >> 8));
            out.push_back(static_cast<std::uint8_t>(group_));
            group_ = 0;
            in_group_ = 0;
        }
    }
    return true;
}

bool Base64Decoder::finish(std::vector<std::uint8_t>& out) {
    if (!error_.empty()) return false;
    // Example: "QQ" ends with in_group_ 2, pads_ 0, data 2; "QQ==" ends with in_group_ 4, pads_ 2,
    // data 2, so both yield one byte.
    const int data = in_group_ - pads_;
    if (in_group_ == 0) return true;
    if (padding_ == Base64Padding::Required && in_group_ != 4) return fail("invalid input length");
    // One character carries only six bits, less than a byte, so a group with a single data
    // character can never end the text.
    if (data == 1) return fail("invalid input length");
    if (pads_ > 0 && pads_ != 4 - data) return fail("invalid padding");
    // Two characters carry one byte and four spare bits; three carry two bytes and two spare bits.
    const std::uint32_t spare_bits = data == 2 ? 4 : 2;
    // For two 'Q' (value 16), group_ is 16 << 6 | 16 = 1040. Its low 4 bits are 0, so bits = 65
    // and one byte 65 is written. A nonzero low part would be a second spelling of the same byte.
    if ((group_ & ((1u << spare_bits) - 1)) != 0)
        return fail("invalid last character " + describe(last_data_) + " at offset " + std::to_string(last_data_offset_));
    const std::uint32_t bits = group_ >> spare_bits;
    if (data == 2) {
        out.push_back(static_cast<std::uint8_t>(bits));
    } else {
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
        out.push_back(static_cast<std::uint8_t>(bits));
    }
    group_ = 0;
    in_group_ = pads_ = 0;
    return true;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                Base64Padding padding) {
    Base64Decoder decoder(alphabet, padding);
    std::vector<std::uint8_t> out;
    // Reserves three bytes per full group plus up to two from a trailing partial one; 10
    // characters reserve 10 / 4 * 3 + 2 = 8.
    out.reserve(text.size() / 4 * 3 + 2);
    if (!decoder.feed(text, out) || !decoder.finish(out)) return fail(decoder.error());
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding) {
    const std::string_view symbols = alphabet == Base64Alphabet::Standard ? kStandard : kUrl;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Full 3-byte groups become four characters. The one or two bytes left over are encoded below
    // with zero spare bits, so the decoder's finish accepts the output.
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
        // Padding completes the last group to four characters: one leftover byte gives two
        // characters plus "==", two give three plus "=".
        if (padding == Base64Padding::Required) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

}  // namespace corvane
