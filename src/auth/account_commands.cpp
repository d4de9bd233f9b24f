/*
 * Implements the account commands over one shared AuthState. login verifies a session token
 * against the key-set cache and, only when it passes, stores the token and then its user, each in
 * its own locked slot; logout clears both slots, and the getters read them. Every slot access goes
 * through Guarded::with, whose failure (a poisoned lock) each command turns into the kPoisonedLock
 * error. register_account_commands puts the services behind one shared pointer that all five
 * command lambdas capture.
 */
#include "auth/account_commands.h"

#include <memory>

#include "auth/auth_state.h"
#include "auth/session_token.h"
#include "common/wipe.h"

namespace corvane::auth {
namespace {

// The error every command answers when a slot's lock reports failure.
std::unexpected<std::string> poisoned() { return std::unexpected(std::string(kPoisonedLock)); }

// The AuthStatus shape; "user" is JSON null when no user is given.
Json auth_status(bool authenticated, const std::optional<UserInfo>& user) {
    Json j = Json::object();
    j["authenticated"] = authenticated;
    j["user"] = user ? user->to_json() : Json(nullptr);
    return j;
}

}  // namespace

CommandResult login(const AccountServices& account, std::string token) {
    WipeOnExit token_wipe(token);  // a token that fails verification is not kept either
    VerificationEnvironment environment{account.jwks, account.unix_now, account.trust, account.publishable_key};
    // A failed verification returns here, before either slot is touched, so a rejected token
    // leaves the current sign-in as it was.
    auto user = verify_session_token(token, environment);
    if (!user) return fail(user.error());
    // The token slot is taken and released before the user slot is taken, the order AuthState
    // requires of anyone who takes both.
    if (!account.state.token.with([&](std::optional<std::string>& slot) {
            if (slot) wipe(*slot);  // the token it replaces
            slot = std::move(token);
        }))
        return poisoned();
    if (!account.state.user.with([&](std::optional<UserInfo>& slot) { slot = *user; })) return poisoned();
    return auth_status(true, *user);
}

CommandResult logout(const AccountServices& account) {
    // The old token's bytes are wiped before the slot is reset, so the released string no longer
    // holds them.
    if (!account.state.token.with([](std::optional<std::string>& slot) {
            if (slot) wipe(*slot);
            slot.reset();
        }))
        return poisoned();
    if (!account.state.user.with([](std::optional<UserInfo>& slot) { slot.reset(); })) return poisoned();
    return Json(nullptr);
}

CommandResult get_auth_status(const AccountServices& account) {
    // "authenticated" comes from the token slot and "user" from the user slot, read one after the
    // other under separate locks.
    auto signed_in = account.state.token.with([](const std::optional<std::string>& slot) { return slot.has_value(); });
    if (!signed_in) return poisoned();
    auto user = account.state.user.with([](const std::optional<UserInfo>& slot) { return slot; });
    if (!user) return poisoned();
    return auth_status(*signed_in, *user);
}

CommandResult get_auth_token(const AccountServices& account) {
    // The answer is the one copy made, and it is moved from here on: its front end wipes it once delivered.
    Json answer;  // null when signed out
    if (!account.state.token.with([&answer](const std::optional<std::string>& slot) {
            // When signed out nothing is copied and the answer stays a default Json, which is
            // null.
            if (slot) answer = *slot;
        }))
        return poisoned();
    return answer;
}

CommandResult get_user_info(const AccountServices& account) {
    auto user = account.state.user.with([](const std::optional<UserInfo>& slot) { return slot; });
    if (!user) return poisoned();
    return *user ? (*user)->to_json() : Json(nullptr);
}

void register_account_commands(CommandTable& table, AccountServices account) {
    // One AccountServices shared by all the lambdas; its state and jwks are references, so those
    // objects must outlive the table.
    auto services = std::make_shared<const AccountServices>(std::move(account));
    // login takes one string argument, named "token", which is moved into login and wiped there.
    table.add<std::string>("login", {"token"},
                           [services](CommandContext&, std::string token) { return login(*services, std::move(token)); });
    table.add("logout", [services](CommandContext&) { return logout(*services); });
    table.add("get_auth_status", [services](CommandContext&) { return get_auth_status(*services); });
    table.add("get_auth_token", [services](CommandContext&) { return get_auth_token(*services); });
    table.add("get_user_info", [services](CommandContext&) { return get_user_info(*services); });
}

}  // namespace corvane::auth
