#pragma once
/// Native results as new Python objects.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bindings/py_ref.hpp"

namespace kz::py {

Ref int_from(uint64_t value);
Ref int_from_signed(int64_t value);
Ref pair_tuple(Ref first, Ref second);

/// list of (int, int) tuples.
Ref pair_list(std::span<const std::pair<uint64_t, uint64_t>> pairs);

/// list of ints.
Ref int_list(std::span<const uint64_t> values);

}  // namespace kz::py

#include "clifford/gate_record.hpp"

namespace kz::py {

/// list of (name, (q0, q1), (index, sign)) tuples.
Ref gate_list(const GateList& gates);

}  // namespace kz::py
