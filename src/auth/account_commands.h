#pragma once

#include <string>

#include "main/command_surface.h"

namespace corvane::auth {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// login: verifies the token and, when it passes, stores it and its user; answers the AuthStatus.
CommandResult login(CommandContext& context, std::string token);
// logout: forgets the token and the user; answers null.
CommandResult logout(CommandContext& context);
// get_auth_status: {"authenticated": ..., "user": UserInfo or null}.
CommandResult get_auth_status(CommandContext& context);
// get_auth_token: the stored token, or null.
CommandResult get_auth_token(CommandContext& context);
// get_user_info: the stored user, or null.
CommandResult get_user_info(CommandContext& context);

}  // namespace corvane::auth
