/*
 * Formats fault messages and throws them as Abort, so neither function returns to its caller.
 */
#include "common/abort.hpp"

namespace kz {

void abort_with(std::string message) { throw Abort{std::move(message)}; }

void abort_index(const char* what, size_t index, size_t size) {
    throw Abort{std::string(what) + " out of range: " + std::to_string(index) + " >= " + std::to_string(size)};
}

}  // namespace kz
