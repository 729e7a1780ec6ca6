#pragma once
/// Internal faults.
///
/// An engine reports its own failures as values (`Result`); anything that
/// should never happen with well-formed input (an index out of range, a shape
/// mismatch) throws `Abort` instead. The bindings turn an `Abort` into the
/// Python exception `NativeAbort`, so a fault can never read outside a buffer
/// or take the interpreter down.

#include <cstddef>
#include <string>
#include <vector>

namespace kz {

struct Abort {
    std::string message;
};

[[noreturn]] void abort_with(std::string message);

/// Message used for index faults, naming what was indexed.
[[noreturn]] void abort_index(const char* what, size_t index, size_t size);

/// Bounds-checked element access for indices that come from caller data.
template <class Container>
decltype(auto) checked_at(Container& c, size_t index, const char* what = "index") {
    if (index >= c.size()) abort_index(what, index, c.size());
    return c[index];
}

}  // namespace kz
