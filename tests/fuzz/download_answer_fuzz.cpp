// The app download's answer as the server (or anyone in its place) might send it: the reader, then
// decode-and-verify on what it accepted. Where a general JSON library also reads the body, both must
// see the same values.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/app_install.h"
#include "transfer/download_response.h"

namespace {

using corvane::transfer::DownloadEntry;

void same_member(const nlohmann::json& object, const char* name, std::string_view ours) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return;  // ours may hold a default; the reader checked presence
    if (it->get_ref<const std::string&>() != ours) std::abort();
}

void same_entry(const nlohmann::json& object, const DownloadEntry& entry) {
    same_member(object, "data", entry.data.text());
    same_member(object, "sha256", entry.sha256);
    same_member(object, "program_name", entry.program_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(bytes), size);
    auto response = corvane::transfer::parse_download_response(body);
    if (!response) return 0;

    // Only where both accept: the general library refuses some bodies for its own limits.
    const nlohmann::json other = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!other.is_discarded()) {
        if (!other.is_object()) std::abort();
        same_entry(other, response->top);
        auto files = other.find("files");
        if (files != other.end()) {
            if (!files->is_array() || files->size() != response->files.size()) std::abort();
            for (std::size_t i = 0; i < files->size(); ++i) same_entry((*files)[i], response->files[i]);
        } else if (!response->files.empty()) {
            std::abort();
        }
    }

    std::vector<corvane::usb::FileToSend> decoded;
    (void)corvane::transfer::decode_and_verify(*response, decoded);
    return 0;
}
