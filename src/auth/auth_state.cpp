/*
 * Reads AuthState's token slot, giving either a copy of the token or only whether one is stored; a
 * failing lock reads as signed out.
 */
#include "auth/auth_state.h"

namespace corvane::auth {

std::optional<std::string> current_token(AuthState& state) {
    auto token = state.token.with([](const std::optional<std::string>& t) { return t; });
    return token ? std::move(*token) : std::nullopt;
}

bool signed_in(AuthState& state) {
    auto stored = state.token.with([](const std::optional<std::string>& t) { return t.has_value(); });
    return stored && *stored;
}

}  // namespace corvane::auth
