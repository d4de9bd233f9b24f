#pragma once

#include <span>
#include <string_view>

namespace corvane {

// A file compiled into the executable: its path relative to the folder it came from, its MIME type and
// its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// The file at `path` ("index.html", "assets/app.js"), or nullptr.
inline const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const EmbeddedFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

}  // namespace corvane
