#pragma once

#include <nlohmann/json.hpp>

namespace corvane {

// Every JSON value that crosses the command surface keeps the key order in which it was built:
// records such as CalculatorInfo and TransferProgress have a fixed key order.
using Json = nlohmann::ordered_json;

}  // namespace corvane
