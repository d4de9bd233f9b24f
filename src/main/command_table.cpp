/*
 * Builds the one command table from the caller's dependencies. It first fills in defaults where
 * the caller left a slot empty: the process-wide key-set cache, the system clock and the system's
 * driver environment. Each subsystem then registers its commands into the same table in turn.
 */
#include "main/command_table.h"

#include "auth/account_commands.h"
#include "auth/session_token.h"
#include "driver/driver_commands.h"
#include "transfer/app_install.h"
#include "usb/calculator_commands.h"

namespace corvane {

CommandTable build_command_table(const CommandDependencies& d) {
    auth::AuthState& state = d.auth;
    const usb::RetryTiming retry{d.retry_delay, d.sleep};
    // Reads the shared state each time it is called, so the link commands see sign-ins made after
    // the table was built.
    auto signed_in = [&state] { return auth::signed_in(state); };
    auth::JwksCache& jwks = d.jwks != nullptr ? *d.jwks : auth::JwksCache::process();
    auto unix_now = d.unix_now ? d.unix_now : std::function<std::int64_t()>(auth::system_unix_now);

    CommandTable table;
    auth::register_account_commands(table, {state, jwks, unix_now, d.trust, d.publishable_key});
    usb::register_link_commands(table, {d.usb, retry, signed_in});
    // api_base_url is set after construction and the whole bundle is moved in, so the delivery
    // commands keep their own copy of these settings.
    transfer::DeliveryServices delivery{d.usb, state, d.trust, d.download_time_limit, retry};
    delivery.api_base_url = d.api_base_url;
    transfer::register_delivery_commands(table, std::move(delivery));
    driver::register_driver_commands(table, d.driver ? d.driver : driver::make_system_driver_environment(d.usb), d.usb);
    return table;
}

}  // namespace corvane
