#pragma once
/// The gates a Clifford or Pauli model may apply.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kz {

enum class GateKind : uint8_t { H = 0, S = 1, SX = 2, CX = 3 };

/// One entry of a model's action list. For CX, q0 is the first listed qubit
/// and q1 the second; how they act is up to the engine that applies the gate.
struct ActionGate {
    GateKind kind = GateKind::H;
    uint64_t q0 = 0;
    uint64_t q1 = 0;  ///< CX only

    bool operator==(const ActionGate&) const = default;
};

/// An action as the caller lists it: (gate name, qubits).
using ActionEntry = std::pair<std::string, std::vector<uint64_t>>;

/// Reads a model's action list: "cx" and "cnot" are CX on (qubits[0], qubits[1]),
/// "s" and "h" act on qubits[0], and every other name is SX on qubits[0]
/// (names compared exactly). Aborts on an entry with too few qubits.
std::vector<ActionGate> parse_action_gates(std::span<const ActionEntry> entries);

}  // namespace kz
