/*
 * Scores a gate sequence by replaying it as CNOTs on a running RoutingMetrics. add_routed_gate
 * turns a gate into a number of add_cnot calls, which update the counters, the fidelity and the
 * per-qubit depths; metric_values then reads the requested numbers off the totals. Both
 * score_circuit overloads follow this path from a fresh state and differ only in where the gates
 * come from.
 */
#include "routing/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/abort.hpp"

namespace kz {

namespace {

/// Truncation toward zero that saturates: negative and NaN give 0.
uint64_t saturating_u64(double x) {
    // Written as a negation so that NaN, which fails every ordered comparison, also gives 0.
    if (!(x > 0)) return 0;
    // The bound is 2^64, the first double too large for the result; converting it or anything
    // above would be undefined behaviour.
    if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

/// Lower-casing byte by byte is enough to decide a match: the only non-ASCII
/// character whose lower case is ASCII is the Kelvin sign (to "k"), and no
/// metric name has a "k", so a name with any non-ASCII byte matches nothing.
std::string ascii_lower(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Places a CNOT one past the deeper of its two qubits and moves both there: depths 4 and -1 both
// become 5. Two untouched qubits at -1 land on 0.
void deepen(std::vector<int64_t>& layer, int64_t& deepest, uint64_t a, uint64_t b) {
    int64_t& la = checked_at(layer, a, "qubit");
    int64_t& lb = checked_at(layer, b, "qubit");
    const int64_t h = std::max(la, lb) + 1;
    la = h;
    lb = h;
    deepest = std::max(deepest, h);
}

}  // namespace

RoutingMetrics new_routing_metrics(uint64_t num_qubits, const ErrorMap& err_map) {
    RoutingMetrics m;
    m.layer.assign(num_qubits, -1);
    m.cnot_layer.assign(num_qubits, -1);
    m.err_map = err_map;
    return m;
}

void add_cnot(RoutingMetrics& m, uint64_t a, uint64_t b) {
    ++m.n_cnots;
    ++m.n_gates;
    // A pair without a rate leaves the fidelity as it is, as if it were error-free.
    if (!m.err_map.empty())
        if (const auto rate = error_rate(m.err_map, a, b)) m.fidelity *= 1.0 - *rate;
    deepen(m.layer, m.deepest_layer, a, b);
    deepen(m.cnot_layer, m.deepest_cnot_layer, a, b);
}

void add_routed_gate(RoutingMetrics& m, const RoutingGate& g) {
    uint64_t charges = 0;
    switch (g.kind) {
    case RoutingKind::DirectedCnot:
    case RoutingKind::SymmetricCnot:
        charges = 1;
        break;
    case RoutingKind::Swap:
    case RoutingKind::Block3:
        charges = 3;
        break;
    case RoutingKind::Block2:
        charges = 2;
        break;
    case RoutingKind::Opaque:
        charges = g.cnots;
        break;
    case RoutingKind::Sequenced:
    case RoutingKind::JoinAll:
        break;
    }
    // Each charge is a full CNOT on the same ordered pair, so a Swap applies the rate for (q0, q1)
    // three times and deepens both qubits by three. With no charges the qubits are never looked
    // up.
    for (uint64_t i = 0; i < charges; ++i) add_cnot(m, g.q0, g.q1);
}

std::vector<uint64_t> metric_values(const RoutingMetrics& m, std::span<const std::string> names) {
    std::vector<uint64_t> values;
    values.reserve(names.size());
    for (const std::string& name : names) {
        const std::string key = ascii_lower(name);
        // Noise is the lost fidelity in millionths: 0.75 gives 250000.
        if (key == "noise") values.push_back(saturating_u64((1.0 - m.fidelity) * 1000000.0));
        else if (key == "layers") values.push_back(static_cast<uint64_t>(m.deepest_layer + 1));
        else if (key == "n_cnots") values.push_back(m.n_cnots);
        else if (key == "n_gates") values.push_back(m.n_gates);
        else if (key == "cnot_layers") values.push_back(static_cast<uint64_t>(m.deepest_cnot_layer + 1));
        else abort_with("This should be impossible");
    }
    return values;
}

std::vector<uint64_t> score_circuit(std::span<const RoutingGate> gates, uint64_t num_qubits, const ErrorMap& err_map,
                                    std::span<const std::string> names) {
    RoutingMetrics m = new_routing_metrics(num_qubits, err_map);
    for (const RoutingGate& g : gates) add_routed_gate(m, g);
    return metric_values(m, names);
}

std::vector<uint64_t> score_circuit(const CircuitDag& dag, std::span<const NodeSlot> order, uint64_t num_qubits,
                                    const ErrorMap& err_map, std::span<const std::string> names) {
    RoutingMetrics m = new_routing_metrics(num_qubits, err_map);
    // Sequence matters for depth: pairs (0,1), (1,2), (2,3) take three layers, but (0,1), (2,3),
    // (1,2) take two.
    for (NodeSlot x : order) add_routed_gate(m, gate_at(dag, x));
    return metric_values(m, names);
}

}  // namespace kz
