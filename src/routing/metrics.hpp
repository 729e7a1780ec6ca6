#pragma once
/// Scoring a routed circuit by the caller's metric names.
///
/// Every operation is charged its CNOT cost, an operation of cost c counting
/// as c consecutive CNOTs on its pair. A score is a vector of unsigned values,
/// one per requested name; the drivers keep the lexicographically smallest.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "routing/dag.hpp"
#include "routing/graph.hpp"

namespace kz {

struct RoutingMetrics {
    std::vector<int64_t> layer;       ///< per qubit, the depth of its latest CNOT (-1: none)
    std::vector<int64_t> cnot_layer;  ///< kept by the same rule as `layer`
    /// The deepest layer so far (-1: none). A CNOT lands one past the depth of
    /// one of its qubits, so the depths seen are always 0 to the deepest: their
    /// count is one more than it.
    int64_t deepest_layer = -1;
    int64_t deepest_cnot_layer = -1;
    ErrorMap err_map;
    uint64_t n_cnots = 0;
    uint64_t n_gates = 0;
    double fidelity = 1.0;
};

RoutingMetrics new_routing_metrics(uint64_t num_qubits, const ErrorMap& err_map);

/// One CNOT on the ordered pair (a, b).
void add_cnot(RoutingMetrics& metrics, uint64_t a, uint64_t b);
void add_routed_gate(RoutingMetrics& metrics, const RoutingGate& gate);

/// One value per name, in order: "noise", "layers", "n_cnots", "n_gates" or
/// "cnot_layers", compared after lower-casing. Any other name aborts.
std::vector<uint64_t> metric_values(const RoutingMetrics& metrics, std::span<const std::string> names);

std::vector<uint64_t> score_circuit(std::span<const RoutingGate> gates, uint64_t num_qubits, const ErrorMap& err_map,
                                    std::span<const std::string> names);

/// score_circuit of the gates at `order`'s slots of `dag`, without listing them.
std::vector<uint64_t> score_circuit(const CircuitDag& dag, std::span<const NodeSlot> order, uint64_t num_qubits,
                                    const ErrorMap& err_map, std::span<const std::string> names);

}  // namespace kz
