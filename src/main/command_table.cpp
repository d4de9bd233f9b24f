#include "main/command_table.h"

#include "auth/account_commands.h"
#include "usb/calculator_commands.h"

namespace corvane {

CommandTable build_command_table() {
    CommandTable table;
    table.add<std::string>("login", {"token"}, auth::login);
    table.add("logout", auth::logout);
    table.add("get_auth_status", auth::get_auth_status);
    table.add("get_auth_token", auth::get_auth_token);
    table.add("get_user_info", auth::get_user_info);
    table.add("detect_calculator", usb::detect_calculator);
    table.add("get_calculator_id", usb::get_calculator_id);
    return table;
}

}  // namespace corvane
