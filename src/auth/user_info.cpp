/*
 * Serializes a UserInfo to a JSON object, writing id and email as given and each missing name or
 * image URL as an explicit null rather than leaving the key out.
 */
#include "auth/user_info.h"

namespace corvane::auth {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json UserInfo::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["email"] = email;
    j["first_name"] = optional_text(first_name);
    j["last_name"] = optional_text(last_name);
    j["image_url"] = optional_text(image_url);
    return j;
}

}  // namespace corvane::auth
