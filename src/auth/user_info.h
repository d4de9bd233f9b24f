#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace corvane::auth {

// The signed-in user, from the session token's claims. Key order on the wire: id, email, first_name,
// last_name, image_url; absent names and image are null.
struct UserInfo {
    std::string id;
    std::string email;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> image_url;

    Json to_json() const;
    bool operator==(const UserInfo&) const = default;
};

}  // namespace corvane::auth
