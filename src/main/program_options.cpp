/*
 * Builds the text that --help, --version and a refused option print. help_text lists the program's
 * own options and then the two standard ones. append_option lays each one out in two columns: the
 * name from column 2 and the description from column 28, wrapped to fit 79 columns.
 */
#include "main/program_options.h"

#include "corvane/app_config.h"

namespace corvane {
namespace {

constexpr std::size_t kOptionColumn = 28;  // where the options' texts start
constexpr std::size_t kLineWidth = 79;

// "  --name    text", the text wrapped at blanks into lines that start at the option column.
void append_option(std::string& out, std::string_view name, std::string_view text) {
    out += "  ";
    out += name;
    std::size_t column = 2 + name.size();
    // A name that would leave fewer than two blanks before the text column goes on its own line,
    // and its text starts on the next line at the column.
    if (column + 2 > kOptionColumn) {
        out += '\n';
        column = 0;
    }
    while (!text.empty()) {
        out.append(kOptionColumn - column, ' ');
        std::size_t room = kLineWidth - kOptionColumn;
        std::size_t cut = text.size();
        if (cut > room) {
            std::size_t blank = text.rfind(' ', room);
            // The cut falls at the last blank within the room. A first word longer than the room
            // is cut at its first blank instead, so the line overflows rather than splitting the
            // word.
            cut = blank == std::string_view::npos || blank == 0 ? text.find(' ') : blank;
            if (cut == std::string_view::npos) cut = text.size();
        }
        out += text.substr(0, cut);
        out += '\n';
        text.remove_prefix(cut);
        while (text.starts_with(' ')) text.remove_prefix(1);
        column = 0;
    }
    if (column != 0) out += '\n';  // an option without text
}

}  // namespace

std::string version_text(std::string_view program) {
    return std::string(program) + " " + std::string(config::kVersion) + "\n";
}

std::string help_text(const ProgramHelp& help) {
    std::string out = "Usage: " + std::string(help.program) + " " + std::string(help.usage) + "\n";
    out += help.summary;
    out += "\n\nOptions:\n";
    for (const OptionHelp& option : help.options) append_option(out, option.name, option.text);
    append_option(out, "-h, --help", "print this help and exit");
    append_option(out, kVersionOption, "print the version and exit");
    return out;
}

std::optional<std::string> standard_option_text(const ProgramHelp& help, std::string_view argument) {
    if (argument == kHelpOption || argument == "-h") return help_text(help);
    if (argument == kVersionOption) return version_text(help.program);
    return std::nullopt;
}

std::string unknown_option_text(std::string_view program, std::string_view option) {
    return std::string(program) + ": unrecognized option '" + std::string(option) + "'\nTry '" +
           std::string(program) + " --help' for more information.\n";
}

}  // namespace corvane
