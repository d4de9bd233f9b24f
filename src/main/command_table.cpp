#include "main/command_table.h"

#include "auth/account_commands.h"
#include "transfer/app_install.h"
#include "usb/calculator_commands.h"
#include "usb/file_transfer.h"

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
    table.add<std::string, std::vector<std::uint8_t>>("send_file", {"name", "data"}, usb::send_file);
    table.add<std::string>("transfer_app", {"appId"}, transfer::transfer_app);
    return table;
}

}  // namespace corvane
