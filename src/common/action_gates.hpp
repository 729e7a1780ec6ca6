#pragma once
/// The gates a Clifford or Pauli model may apply.

#include <cstdint>

namespace kz {

enum class GateKind : uint8_t { H = 0, S = 1, SX = 2, CX = 3 };

/// One entry of a model's action list. For CX, q0 is the first listed qubit
/// and q1 the second; how they act is up to the engine that applies the gate.
struct ActionGate {
    GateKind kind = GateKind::H;
    uint64_t q0 = 0;
    uint64_t q1 = 0;  ///< CX only
};

}  // namespace kz
