#pragma once

// The commands that show what is on the calculator: list_variables, receive_variable, delete_variable
// and take_screenshot. Each opens, uses and closes a connection of its own; none needs a sign-in.

#include <cstdint>
#include <string>

#include "core/command_surface.h"
#include "usb/calculator_commands.h"

namespace corvane::usb {

// {"variables": [{"name", "name_hex", "type", "type_name", "size", "archived"}], "free_ram", "free_archive"}
CommandResult list_variables(CommandContext& context, const LinkServices& link);
// {"file_name", "data_base64"}: the complete calculator file; "receiving" progress while it comes.
CommandResult receive_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                               std::uint8_t type);
// null.
CommandResult delete_variable(CommandContext& context, const LinkServices& link, const std::string& name_hex,
                              std::uint8_t type);
// {"width": 320, "height": 240, "png_base64"}.
CommandResult take_screenshot(CommandContext& context, const LinkServices& link);

// The screen as a PNG image.
Result<std::vector<std::uint8_t>> screenshot_png(std::span<const std::uint16_t> pixels);

// The name as UTF-8 anyone can read: the calculator's own bytes where they are well-formed.
std::string readable_name(std::span<const std::uint8_t> name);

void register_contents_commands(CommandTable& table, LinkServices link);

}  // namespace corvane::usb
