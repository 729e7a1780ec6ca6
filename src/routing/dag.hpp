#pragma once
/// The dependency graph of two-qubit operations the router reads from and writes to.
///
/// The input DAG holds the caller's circuit on logical qubits and shrinks as
/// its front layer is executed. The output DAG receives executed operations
/// and inserted SWAPs on physical qubits and simplifies them as they arrive:
/// consecutive operations on one pair cancel, merge or commute, and (when
/// asked) SWAPs that precede every operation on both their qubits are folded
/// into a starting permutation instead of being emitted.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "routing/graph.hpp"
#include "routing/slot_graph.hpp"

namespace kz {

enum class RoutingKind : uint64_t {
    DirectedCnot = 0,   ///< orientation matters
    Swap = 1,           ///< symmetric
    SymmetricCnot = 2,  ///< symmetric, self-inverse
    Block3 = 3,         ///< any two-qubit block; absorbs later operations on its pair
    Block2 = 4,         ///< a two-qubit block of CNOT cost 2
    Opaque = 5,         ///< any other caller gate, with its own code (>= 10) and cost
    Sequenced = 6,      ///< depends on q0 and on the previous Sequenced operation
    JoinAll = 7,        ///< depends on the latest operation of every qubit seen so far
};

struct RoutingGate {
    RoutingKind kind = RoutingKind::DirectedCnot;
    uint64_t cnots = 3;  ///< CNOT cost of an Opaque gate
    uint64_t code = 0;   ///< caller code of an Opaque gate, 0 otherwise
    uint64_t id = 0;     ///< insertion stamp inside the DAG that holds the gate
    uint64_t q0 = 0;
    uint64_t q1 = 0;

    bool operator==(const RoutingGate&) const = default;
};

RoutingGate make_gate(RoutingKind kind, uint64_t q0, uint64_t q1);

/// A caller item (code, (q0, q1)) at position `position` of the circuit.
/// Codes 7, 8 and 9 abort.
RoutingGate gate_from_caller(uint64_t code, QubitPair qubits, uint64_t position);
std::vector<RoutingGate> gates_from_caller(std::span<const std::pair<uint64_t, QubitPair>> circuit);

/// The code a routed gate is returned under.
uint64_t caller_code(const RoutingGate& gate);

inline constexpr NodeSlot no_node = UINT32_MAX;

struct CircuitDag {
    SlotGraph<RoutingGate> graph;
    std::vector<uint64_t> perm;  ///< changed only by absorbed leading SWAPs
    std::vector<std::vector<uint64_t>> incident_edges;
    FrontLayer front;
    NodeSlot sequenced_tail = no_node;
    std::vector<NodeSlot> last_gate;  ///< per qubit, the latest operation on it (or no_node)
    uint64_t add_count = 0;
    std::vector<RoutingGate> pending;  ///< add_gate's work list, kept so that adding allocates nothing once warm
    bool merge_gates = false;
    bool absorb_leading_swaps = false;
    bool track_front = false;
};

/// Aborts when a coupling edge has an endpoint >= num_qubits.
CircuitDag new_circuit_dag(std::span<const QubitPair> coupling_map, uint64_t num_qubits, bool merge_gates,
                           bool absorb_leading_swaps, bool track_front);

/// Inserts, merges or absorbs the operation. Aborts on a qubit >= num_qubits.
void add_gate(CircuitDag& dag, RoutingGate gate);

void build_front(CircuitDag& dag);
inline const std::deque<NodeSlot>& front_layer(const CircuitDag& dag) { return dag.front.queue; }

/// Removes a node (maintaining the front layer when tracked), freeing its slot.
void remove_gate(CircuitDag& dag, NodeSlot slot);

inline const RoutingGate& gate_at(const CircuitDag& dag, NodeSlot slot) { return dag.graph.weight(slot); }
inline auto successors(const CircuitDag& dag, NodeSlot slot) { return dag.graph.successors(slot); }
inline size_t node_count(const CircuitDag& dag) { return dag.graph.node_count(); }

/// A routed circuit, as long as the circuit or longer: its buffer is mapped apart.
using RoutedGates = MappedVector<RoutingGate>;

/// The slots in dependency order (depth-first, see the definition); aborts on a cycle.
MappedVector<NodeSlot> topological_order(const CircuitDag& dag);

/// The gates at `order`'s slots, in that order.
RoutedGates gates_in_order(const CircuitDag& dag, std::span<const NodeSlot> order);

/// The gates in dependency order: gates_in_order of topological_order.
RoutedGates topological_gates(const CircuitDag& dag);

}  // namespace kz
