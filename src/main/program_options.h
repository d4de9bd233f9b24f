#pragma once

// The options every Corvane program answers alike: --help, --version, and the refusal of an option it
// does not know. Each program lists its own options in a ProgramHelp; the command-line forms it gains
// later join that list.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

struct OptionHelp {
    std::string_view name;  // "--demo[=JSON|=@FILE]"
    std::string_view text;  // what it does, one or more sentences
};

struct ProgramHelp {
    std::string_view program;             // "corvane"
    std::string_view usage;               // what follows the program's name on the usage line: "[OPTION]..."
    std::string_view summary;             // a paragraph under the usage line
    std::span<const OptionHelp> options;  // the program's own; --help and --version follow them
};

inline constexpr const char* kHelpOption = "--help";
inline constexpr const char* kVersionOption = "--version";
// The exit status of a command line the program refuses.
inline constexpr int kUsageExitCode = 2;

// "corvane 1.0.0\n"
std::string version_text(std::string_view program);
std::string help_text(const ProgramHelp& help);
// What --help (or -h) or --version prints; nothing for any other argument.
std::optional<std::string> standard_option_text(const ProgramHelp& help, std::string_view argument);
// The refusal of an option, with the one-line hint that follows it:
// "corvane: unrecognized option '--x'\nTry 'corvane --help' for more information.\n"
std::string unknown_option_text(std::string_view program, std::string_view option);

}  // namespace corvane
