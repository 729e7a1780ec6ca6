#pragma once
/// The records of a synthesized Clifford or Pauli-network circuit.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kz {

/// One returned gate: ("h" | "s" | "sx" | "cx" | "rx" | "ry" | "rz", (q0, q1), (rotation index, sign)).
/// q1 is 0 for one-qubit gates; (index, sign) is (0, 0) for Clifford gates.
struct GateRecord {
    std::string name;
    std::pair<uint64_t, uint64_t> qubits{0, 0};
    std::pair<uint64_t, int8_t> rotation{0, 0};

    bool operator==(const GateRecord&) const = default;
};

/// First gate to be applied first.
using GateList = std::vector<GateRecord>;

}  // namespace kz
