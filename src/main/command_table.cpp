#include "main/command_table.h"

#include "usb/calculator_commands.h"

namespace corvane {

CommandTable build_command_table() {
    CommandTable table;
    table.add("detect_calculator", usb::detect_calculator);
    table.add("get_calculator_id", usb::get_calculator_id);
    return table;
}

}  // namespace corvane
