#pragma once

// Driving driver_elevated_probe (the installer's stand-in under an elevated start): the awkward
// arguments it is given, and reading back what it received.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::driver::testing {

// Arguments a shell would mangle: blanks, quotes, an empty one, a tab, a backslash, metacharacters.
inline const std::vector<std::string> kAwkwardArguments{
    "--corvane-install-winusb", "a dir/with blanks", "", "say \"hi\"", "tab\there", "back\\slash", "$HOME;`id`|*"};

// The probe's own arguments: where it writes what it got, the exit code it ends with, then `arguments`.
inline std::vector<std::string> probe_arguments(const std::filesystem::path& out, int exit_code,
                                                const std::vector<std::string>& arguments = kAwkwardArguments) {
    std::vector<std::string> all{out.string(), std::to_string(exit_code)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// The probe's record: each argument ended by a NUL byte.
inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

}  // namespace corvane::driver::testing
