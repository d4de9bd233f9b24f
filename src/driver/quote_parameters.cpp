/*
 * Builds a Windows command-line parameter string by putting a blank before each argument and
 * quoting only when needed, so {"a b", "x"} becomes ` "a b" x`, with a leading blank.
 */
#include "driver/quote_parameters.h"

namespace corvane::driver {

std::string quote_parameters(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& argument : arguments) {
        out += ' ';
        if (argument.empty()) {
            out += "\"\"";
        } else if (argument.find_first_of(" \t\"") == std::string::npos) {
            out += argument;
        } else {
            out += '"';
            for (char c : argument) {
                if (c == '\\') out += "\\\\";
                else if (c == '"') out += "\\\"";
                else out += c;
            }
            out += '"';
        }
    }
    return out;
}

}  // namespace corvane::driver
