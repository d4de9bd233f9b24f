#include "auth/auth_state.h"

namespace corvane::auth {

std::optional<std::string> current_token(AuthState& state) {
    auto token = state.token.with([](const std::optional<std::string>& t) { return t; });
    return token ? *token : std::nullopt;
}

}  // namespace corvane::auth
