#pragma once
/// Records and cost of a synthesized Clifford or Pauli-network circuit.

#include <compare>
#include <cstdint>

#include "clifford/gate_record.hpp"
#include "common/action_gates.hpp"

namespace kz {

/// The cost by which multi-run searches pick their result, compared
/// lexicographically in field order.
struct CircuitMetrics {
    uint64_t cx_depth = 0;  ///< depth counting only "cx"
    uint64_t cx_count = 0;
    uint64_t depth = 0;     ///< depth counting "h", "s" and "cx"
    uint64_t size = 0;      ///< number of "h", "s" and "cx"

    auto operator<=>(const CircuitMetrics&) const = default;
};

/// The starting best of a multi-run search: a run must cost less to be kept.
inline constexpr CircuitMetrics initial_best_metrics{10000, 10000, 10000, 10000};

/// ("h" | "s" | "sx", (q0, 0), (0, 0)) or ("cx", (q0, q1), (0, 0)).
GateRecord gate_record(const ActionGate& gate);

/// Cost of `gates` on a model of `num_qubits` qubits. Only "h", "s" and "cx"
/// count; one of them on a qubit at or beyond `num_qubits` aborts.
CircuitMetrics circuit_metrics(const GateList& gates, uint64_t num_qubits);

/// Strict lexicographic order of the four counters.
inline bool metrics_less(const CircuitMetrics& m, const CircuitMetrics& best) { return m < best; }

}  // namespace kz
