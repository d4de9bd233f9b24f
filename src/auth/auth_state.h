#pragma once

#include <optional>
#include <string>

#include "auth/user_info.h"
#include "common/guarded.h"

namespace corvane::auth {

// Who is signed in: the last session token that passed verification, exactly as the page sent it,
// and the user it named. Each slot has its own lock; no one holds both at once, and whoever takes
// both takes the token slot first. Nothing here is saved: every start of the program is signed out.
struct AuthState {
    Guarded<std::optional<std::string>> token;
    Guarded<std::optional<UserInfo>> user;
};

// A copy of the stored token; nothing when signed out or when the token slot's lock is poisoned. The
// caller wipes it when done (the one copy made; WipeOnExit).
std::optional<std::string> current_token(AuthState& state);

// Whether a token is stored, without copying it.
bool signed_in(AuthState& state);

}  // namespace corvane::auth
