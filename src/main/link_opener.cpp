/*
 * Decides which links a page may hand to the system's handler and what string is handed over.
 * link_to_open first checks the scheme with is_external_link, then sends mailto links through
 * safe_mail_link and passes other links unchanged. safe_mail_link keeps the address and only the
 * subject, body, cc and bcc fields. is_https_link is a separate, stricter check that needs a host
 * and rejects blanks, control characters and double quotes.
 */
#include "main/link_opener.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace corvane {
namespace {

// Only the text is lowered, so the prefix must already be lower case; "MAILTO:x" matches
// "mailto:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field name as the mail program reads it: percent-decoded, lower case.
std::string field_name(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it; otherwise it is kept as written.
        if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
            hex_value(raw[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    // Lowering after decoding makes "%53ubject" come out as "subject".
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> safe_mail_link(std::string_view uri) {
    constexpr std::string_view kScheme = "mailto:";
    if (!starts_with_ignoring_case(uri, kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    // The fragment is cut first, so a '?' after '#' never starts fields.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t query = rest.find('?');
    std::string out = std::string(kScheme) + std::string(rest.substr(0, query));
    if (query == std::string_view::npos) return out;

    static constexpr std::array<std::string_view, 4> kKept = {"subject", "body", "cc", "bcc"};
    std::string_view fields = rest.substr(query + 1);
    char separator = '?';
    while (!fields.empty()) {
        const std::size_t end = fields.find('&');
        const std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
        const std::size_t equals = field.find('=');
        // A field without '=' is dropped.
        if (equals == std::string_view::npos) continue;
        const std::string name = field_name(field.substr(0, equals));
        // Example: "mailto:a@b?SUBJECT=Hi&attach=x#f" gives "mailto:a@b?subject=Hi", with the
        // decoded lower-case name and the value from '=' on as written.
        if (std::find(kKept.begin(), kKept.end(), name) == kKept.end()) continue;
        out += separator;
        out += name;
        out += field.substr(equals);
        // The first kept field gets '?' and later ones get '&', even if earlier fields were
        // dropped.
        separator = '&';
    }
    return out;
}

std::optional<std::string> link_to_open(std::string_view uri) {
    if (!is_external_link(uri)) return std::nullopt;
    // A non-mailto link gets nullopt here and goes on unchanged.
    if (auto mail = safe_mail_link(uri)) return mail;
    return std::string(uri);
}

bool is_external_link(std::string_view uri) {
    // Only the scheme prefix is checked, so "http:x" passes.
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) same = false;
        if (same) return true;
    }
    return false;
}

bool is_https_link(std::string_view uri) {
    constexpr std::string_view kScheme = "https://";
    if (!starts_with_ignoring_case(uri, kScheme)) return false;
    const std::string_view rest = uri.substr(kScheme.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;  // no host
    return std::none_of(rest.begin(), rest.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '"';
    });
}

}  // namespace corvane
