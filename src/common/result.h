#pragma once

#include <expected>
#include <string>

namespace corvane {

// A value, or one finished sentence for the user that says what went wrong.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace corvane
