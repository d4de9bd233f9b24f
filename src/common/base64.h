#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane {

enum class Base64Alphabet { Standard, Url };  // "+/" or "-_"
enum class Base64Padding { Forbidden, Required };

// Strict Base64, fed piece by piece: only the alphabet's characters (no white space), padding exactly
// as asked, and the unused bits of the last character zero, so that every byte string has one
// encoding. Errors are short descriptions of the first fault ("invalid character '%' at offset 3",
// "invalid input length"); offsets count the characters fed.
class Base64Decoder {
public:
    Base64Decoder(Base64Alphabet alphabet, Base64Padding padding);

    // Appends the bytes that `chars` completes to `out`. False at the first fault (see error()).
    bool feed(std::string_view chars, std::vector<std::uint8_t>& out);
    // The end of the text: false when it cannot end here.
    bool finish(std::vector<std::uint8_t>& out);
    const std::string& error() const { return error_; }

private:
    bool fail_at(char c, std::size_t offset);
    bool fail(std::string message);

    const std::uint8_t* values_;
    Base64Padding padding_;
    std::uint32_t group_ = 0;  // the 6-bit values of the current group of four
    int in_group_ = 0;         // characters of the current group seen, padding included
    int pads_ = 0;             // '=' seen in the current group
    std::size_t first_pad_ = 0;
    std::size_t offset_ = 0;
    char last_data_ = 0;
    std::size_t last_data_offset_ = 0;
    std::string error_;
};

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                Base64Padding padding);

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding);

}  // namespace corvane
