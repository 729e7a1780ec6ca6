#pragma once
/// Engine errors travel as values: `Result<T>` holds either the value or the
/// message text that reaches Python as RuntimeError.

#include <expected>
#include <string>

namespace kz {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> error(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace kz
