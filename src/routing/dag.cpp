#include "routing/dag.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kz {

namespace {

using K = RoutingKind;

/// What happens when an operation N arrives while the latest operation on
/// both its qubits is the same node P.
enum class Merge {
    Cancel,    ///< P goes, N is dropped
    Absorb,    ///< N is dropped
    Commute,   ///< P goes; N, then P with its qubits exchanged, are added again
    CnotPair,  ///< P goes; DirectedCnot (N.q0, N.q1) then (N.q1, N.q0) are added
    Block,     ///< P goes; a Block3 on N's pair is added
    Replace,   ///< P goes; N is added again
    Plain,     ///< N is inserted after P
};

// Rows: N.kind, columns: P.kind, both DirectedCnot..Opaque. A DirectedCnot
// after a DirectedCnot cancels only in the same orientation (see merge_outcome).
constexpr std::array<std::array<Merge, 6>, 6> merge_table{{
    //  DirectedCnot     Swap            SymmetricCnot   Block3         Block2         Opaque
    {{Merge::Cancel, Merge::CnotPair, Merge::Plain, Merge::Absorb, Merge::Block, Merge::Plain}},
    {{Merge::Commute, Merge::Cancel, Merge::Commute, Merge::Commute, Merge::Block, Merge::Commute}},
    {{Merge::Plain, Merge::Plain, Merge::Cancel, Merge::Absorb, Merge::Block, Merge::Plain}},
    {{Merge::Replace, Merge::Replace, Merge::Replace, Merge::Absorb, Merge::Replace, Merge::Replace}},
    {{Merge::Block, Merge::Block, Merge::Block, Merge::Absorb, Merge::Block, Merge::Block}},
    {{Merge::Plain, Merge::Plain, Merge::Plain, Merge::Absorb, Merge::Block, Merge::Plain}},
}};

Merge merge_outcome(const RoutingGate& n, const RoutingGate& p) {
    if (p.kind == K::Sequenced || p.kind == K::JoinAll) {
        if (n.kind == K::Block3) return Merge::Replace;
        if (n.kind == K::Block2) return Merge::Block;
        return Merge::Plain;
    }
    const Merge m = merge_table[static_cast<size_t>(n.kind)][static_cast<size_t>(p.kind)];
    if (m == Merge::Cancel && n.kind == K::DirectedCnot && (n.q0 != p.q0 || n.q1 != p.q1)) return Merge::Plain;
    return m;
}

NodeSlot& last_gate(CircuitDag& dag, uint64_t q) { return checked_at(dag.last_gate, q, "qubit"); }

/// P's latest predecessor on each of its qubits becomes that qubit's latest
/// operation again; then P is removed.
void unlink_last(CircuitDag& dag, NodeSlot p) {
    const RoutingGate gate = gate_at(dag, p);
    for (uint64_t q : {gate.q0, gate.q1}) {
        NodeSlot best = no_node;
        uint64_t best_id = 0;
        for (NodeSlot pred : dag.graph.predecessors(p)) {
            const RoutingGate& g = gate_at(dag, pred);
            if ((g.q0 == q || g.q1 == q) && (best == no_node || g.id > best_id)) {
                best = pred;
                best_id = g.id;
            }
        }
        last_gate(dag, q) = best;
    }
    remove_gate(dag, p);
}

/// Inserts a node after the latest operations on both its qubits.
void insert_plain(CircuitDag& dag, const RoutingGate& gate) {
    const NodeSlot la = last_gate(dag, gate.q0), lb = last_gate(dag, gate.q1);
    const NodeSlot node = dag.graph.add_node(gate);
    if (la != no_node) dag.graph.add_edge(la, node);
    if (lb != no_node && lb != la) dag.graph.add_edge(lb, node);
    last_gate(dag, gate.q0) = node;
    last_gate(dag, gate.q1) = node;
}

/// One add_gate step; operations to add next are pushed on `pending`
/// (last pushed is added first).
void add_one(CircuitDag& dag, RoutingGate gate, std::vector<RoutingGate>& pending) {
    gate.id = dag.add_count++;
    const uint64_t a = gate.q0, b = gate.q1;
    const NodeSlot la = last_gate(dag, a), lb = last_gate(dag, b);

    if (gate.kind == K::JoinAll) {
        const NodeSlot node = dag.graph.add_node(gate);
        for (NodeSlot latest : dag.last_gate)
            if (latest != no_node && !dag.graph.has_edge(latest, node))
                dag.graph.add_edge(latest, node);
        last_gate(dag, a) = node;
        return;
    }
    if (gate.kind == K::Sequenced) {
        const NodeSlot node = dag.graph.add_node(gate);
        if (la != no_node) dag.graph.add_edge(la, node);
        if (dag.sequenced_tail != no_node && dag.sequenced_tail != la) dag.graph.add_edge(dag.sequenced_tail, node);
        last_gate(dag, a) = node;
        dag.sequenced_tail = node;
        return;
    }
    if (gate.kind == K::Swap && dag.absorb_leading_swaps && la == no_node && lb == no_node) {
        std::swap(checked_at(dag.perm, a, "qubit"), checked_at(dag.perm, b, "qubit"));
        return;
    }
    if (!dag.merge_gates || la == no_node || la != lb) {
        insert_plain(dag, gate);
        return;
    }
    const NodeSlot p = la;
    const RoutingGate previous = gate_at(dag, p);
    switch (merge_outcome(gate, previous)) {
    case Merge::Cancel:
        unlink_last(dag, p);
        return;
    case Merge::Absorb:
        return;
    case Merge::Commute: {
        unlink_last(dag, p);
        RoutingGate exchanged = previous;
        std::swap(exchanged.q0, exchanged.q1);
        pending.push_back(exchanged);
        pending.push_back(gate);
        return;
    }
    case Merge::CnotPair:
        unlink_last(dag, p);
        pending.push_back(make_gate(K::DirectedCnot, b, a));
        pending.push_back(make_gate(K::DirectedCnot, a, b));
        return;
    case Merge::Block:
        unlink_last(dag, p);
        pending.push_back(make_gate(K::Block3, a, b));
        return;
    case Merge::Replace:
        unlink_last(dag, p);
        pending.push_back(gate);
        return;
    case Merge::Plain:
        insert_plain(dag, gate);
        return;
    }
}

}  // namespace

RoutingGate make_gate(RoutingKind kind, uint64_t q0, uint64_t q1) {
    RoutingGate g;
    g.kind = kind;
    g.q0 = q0;
    g.q1 = q1;
    return g;
}

RoutingGate gate_from_caller(uint64_t code, QubitPair qubits, uint64_t position) {
    static constexpr std::array<RoutingKind, 7> kinds{K::DirectedCnot, K::Swap,      K::SymmetricCnot, K::Block3,
                                                      K::Block2,       K::Sequenced, K::JoinAll};
    RoutingGate g = make_gate(K::Opaque, qubits.first, qubits.second);
    g.id = position;
    if (code < kinds.size()) g.kind = kinds[code];
    else if (code >= 10) g.code = code;
    else abort_with("invalid gate code " + std::to_string(code) + " at position " + std::to_string(position));
    return g;
}

std::vector<RoutingGate> gates_from_caller(std::span<const std::pair<uint64_t, QubitPair>> circuit) {
    std::vector<RoutingGate> gates;
    gates.reserve(circuit.size());
    for (const auto& [code, qubits] : circuit) gates.push_back(gate_from_caller(code, qubits, gates.size()));
    return gates;
}

uint64_t caller_code(const RoutingGate& gate) {
    switch (gate.kind) {
    case K::Opaque:
        return gate.code;
    case K::Sequenced:
        return 5;
    case K::JoinAll:
        return 6;
    default:
        return static_cast<uint64_t>(gate.kind);
    }
}

CircuitDag new_circuit_dag(std::span<const QubitPair> coupling_map, uint64_t num_qubits, bool merge_gates,
                           bool absorb_leading_swaps, bool track_front) {
    CircuitDag dag;
    dag.perm.resize(num_qubits);
    for (uint64_t i = 0; i < num_qubits; ++i) dag.perm[i] = i;
    dag.incident_edges = build_coupling_graph(coupling_map, num_qubits).incident_edges;
    dag.last_gate.assign(num_qubits, no_node);
    dag.merge_gates = merge_gates;
    dag.absorb_leading_swaps = absorb_leading_swaps;
    dag.track_front = track_front;
    return dag;
}

void add_gate(CircuitDag& dag, RoutingGate gate) {
    // Merges re-add operations; a work list instead of recursion keeps long
    // chains of commutations off the call stack, in the same order.
    std::vector<RoutingGate>& pending = dag.pending;
    pending.assign(1, gate);
    while (!pending.empty()) {
        const RoutingGate next = pending.back();
        pending.pop_back();
        add_one(dag, next, pending);
    }
}

void build_front(CircuitDag& dag) { build_front(dag.graph, dag.front); }

void remove_gate(CircuitDag& dag, NodeSlot slot) {
    if (dag.track_front) release_successors(dag.graph, dag.front, slot);
    dag.graph.remove_node(slot);
}

MappedVector<NodeSlot> topological_order(const CircuitDag& dag) {
    const SlotGraph<RoutingGate>& g = dag.graph;
    const size_t bound = g.slot_bound();
    MappedVector<char> discovered(bound, 0), finished(bound, 0);
    MappedVector<NodeSlot> stack, order;
    order.reserve(g.node_count());
    for (NodeSlot root = 0; root < bound; ++root) {
        if (!g.contains(root) || discovered[root]) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const NodeSlot x = stack.back();
            if (!discovered[x]) {
                discovered[x] = 1;
                for (NodeSlot s : g.successors(x))
                    if (!discovered[s]) stack.push_back(s);
            } else {
                stack.pop_back();
                if (!finished[x]) {
                    finished[x] = 1;
                    order.push_back(x);
                }
            }
        }
    }
    std::reverse(order.begin(), order.end());

    // In a topological order every predecessor of a node comes before it, so
    // walking the order backwards over incoming edges meets only seen nodes.
    MappedVector<char> seen(bound, 0);
    for (NodeSlot x : order) {
        for (NodeSlot p : g.predecessors(x))
            if (!seen[p]) abort_with("The circuit is ill formed! This should not be reached.");
        seen[x] = 1;
    }

    return order;
}

RoutedGates gates_in_order(const CircuitDag& dag, std::span<const NodeSlot> order) {
    RoutedGates gates;
    gates.reserve(order.size());
    for (NodeSlot x : order) gates.push_back(gate_at(dag, x));
    return gates;
}

RoutedGates topological_gates(const CircuitDag& dag) { return gates_in_order(dag, topological_order(dag)); }

}  // namespace kz
