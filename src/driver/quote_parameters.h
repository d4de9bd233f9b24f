#pragma once

#include <string>
#include <vector>

namespace corvane::driver {

// The parameter text of an elevated start on Windows: for each argument a blank and the argument;
// an empty argument as "", an argument holding a blank, a tab or a double quote enclosed in double
// quotes with its backslashes doubled and its double quotes escaped; any other argument unchanged.
std::string quote_parameters(const std::vector<std::string>& arguments);

}  // namespace corvane::driver
