#pragma once

// The answer of the app download endpoint:
//   {"data": "<Base64>", "sha256": "<hex>", "program_name": "<name>", "files": [{...same three...}, ...]}
// read strictly (missing or mistyped members, a known member given twice, and anything after the
// object are errors; unknown members are skipped) without copying the files' Base64 texts: each text
// stays a view into the body, unless the JSON escapes something in it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::transfer {

// A JSON string's value: a view into the answer's body, or, when the JSON escaped characters in it,
// the unescaped copy (which is wiped when the view is no longer needed).
class JsonText {
public:
    JsonText() = default;
    JsonText(const JsonText&) = default;
    JsonText(JsonText&&) noexcept = default;
    JsonText& operator=(const JsonText&) = default;
    JsonText& operator=(JsonText&&) noexcept = default;
    ~JsonText() { wipe_copy(); }

    std::string_view text() const { return copied_ ? std::string_view(owned_) : view_; }
    void set_view(std::string_view view) {
        view_ = view;
        copied_ = false;
    }
    std::string& own() {
        copied_ = true;
        return owned_;
    }
    // Overwrites the unescaped copy, if there is one, with zeros.
    void wipe_copy() noexcept;

private:
    std::string_view view_;
    std::string owned_;
    bool copied_ = false;
};

struct DownloadEntry {
    JsonText data;  // Base64
    std::string sha256;
    std::string program_name;
};

struct DownloadResponse {
    DownloadEntry top;                 // always present, used only when `files` is empty
    std::vector<DownloadEntry> files;  // absent in the JSON: empty
};

// Reads the body; the error says what is wrong and where ("expected ':' at line 1 column 9",
// "missing field \"sha256\" in files[1]"). The views point into `body`, which must outlive the result.
Result<DownloadResponse> parse_download_response(std::string_view body);

}  // namespace corvane::transfer
