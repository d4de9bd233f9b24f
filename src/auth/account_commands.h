#pragma once

// The account's commands: login, logout, get_auth_status, get_auth_token and get_user_info.

#include <cstdint>
#include <functional>
#include <string>

#include "auth/auth_state.h"
#include "auth/jwks.h"
#include "core/command_surface.h"
#include "net/http_client.h"

namespace corvane::auth {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// What the account's commands work with, given when they are registered.
struct AccountServices {
    AuthState& state;                        // who is signed in
    JwksCache& jwks;                         // the key-set cache token verification uses
    std::function<std::int64_t()> unix_now;  // "now" for token times, in seconds since the Unix epoch
    http::TrustSettings trust;               // whom the key-set fetch trusts
    std::string publishable_key = {};        // whose tokens are checked; empty: resolve_publishable_key()
};

// login: verifies the token and, when it passes, stores it and its user; answers the AuthStatus.
CommandResult login(const AccountServices& account, std::string token);
// logout: forgets the token and the user; answers null.
CommandResult logout(const AccountServices& account);
// get_auth_status: {"authenticated": ..., "user": UserInfo or null}.
CommandResult get_auth_status(const AccountServices& account);
// get_auth_token: the stored token, or null.
CommandResult get_auth_token(const AccountServices& account);
// get_user_info: the stored user, or null.
CommandResult get_user_info(const AccountServices& account);

// Adds the five commands to the table.
void register_account_commands(CommandTable& table, AccountServices account);

}  // namespace corvane::auth
