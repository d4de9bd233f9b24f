#include "auth/account_commands.h"

#include "auth/auth_state.h"
#include "auth/session_token.h"

namespace corvane::auth {
namespace {

std::unexpected<std::string> poisoned() { return std::unexpected(std::string(kPoisonedLock)); }

Json auth_status(bool authenticated, const std::optional<UserInfo>& user) {
    Json j = Json::object();
    j["authenticated"] = authenticated;
    j["user"] = user ? user->to_json() : Json(nullptr);
    return j;
}

}  // namespace

CommandResult login(CommandContext& context, std::string token) {
    VerificationEnvironment environment{context.jwks, context.unix_now, context.trust};
    auto user = verify_session_token(token, environment);
    if (!user) return fail(user.error());
    if (!context.auth.token.with([&](std::optional<std::string>& slot) { slot = std::move(token); })) return poisoned();
    if (!context.auth.user.with([&](std::optional<UserInfo>& slot) { slot = *user; })) return poisoned();
    return auth_status(true, *user);
}

CommandResult logout(CommandContext& context) {
    if (!context.auth.token.with([](std::optional<std::string>& slot) { slot.reset(); })) return poisoned();
    if (!context.auth.user.with([](std::optional<UserInfo>& slot) { slot.reset(); })) return poisoned();
    return Json(nullptr);
}

CommandResult get_auth_status(CommandContext& context) {
    auto signed_in = context.auth.token.with([](const std::optional<std::string>& slot) { return slot.has_value(); });
    if (!signed_in) return poisoned();
    auto user = context.auth.user.with([](const std::optional<UserInfo>& slot) { return slot; });
    if (!user) return poisoned();
    return auth_status(*signed_in, *user);
}

CommandResult get_auth_token(CommandContext& context) {
    auto token = context.auth.token.with([](const std::optional<std::string>& slot) { return slot; });
    if (!token) return poisoned();
    return *token ? Json(**token) : Json(nullptr);
}

CommandResult get_user_info(CommandContext& context) {
    auto user = context.auth.user.with([](const std::optional<UserInfo>& slot) { return slot; });
    if (!user) return poisoned();
    return *user ? (*user)->to_json() : Json(nullptr);
}

}  // namespace corvane::auth
