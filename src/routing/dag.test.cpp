/*
 * Pins down how the circuit DAG simplifies, links, orders and releases gates, mostly by comparing
 * whole gate lists with expected ones. Short constructors build gates as plain values, add_gate
 * feeds them into a DAG over four qubits in a line, and topological_gates reads the result back
 * for comparison. A parameterised table covers the merge rules and the starting permutation, and
 * single tests cover insertion ids, edges, slots, the front layer and aborts. Those single tests
 * name nodes by slot number, so the order of their add_gate calls is part of what they check.
 */
#include "routing/dag.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kz {
namespace {

using K = RoutingKind;

/// A gate as the tests compare it: kind, qubits and, for Opaque, the code.
struct Op {
    K kind;
    uint64_t q0, q1;
    // Stays 0 except for Opaque, so a gate that comes back with a stray code compares unequal.
    uint64_t code = 0;
    // Qubit order counts even for symmetric kinds: sw(0, 1) differs from sw(1, 0). That lets a
    // table row tell which of two equivalent gates survived.
    bool operator==(const Op&) const = default;
};

// Used by the test framework to print mismatches. The kind appears as its enum number, so an
// Opaque gate of code 12 on (0, 1) prints as 5(0,1)#12.
std::ostream& operator<<(std::ostream& os, const Op& op) {
    return os << static_cast<int>(op.kind) << "(" << op.q0 << "," << op.q1 << ")" << (op.code ? "#" : "")
              << (op.code ? std::to_string(op.code) : "");
}

// make_gate takes no code, so it is copied in afterwards. The id is left alone because the DAG
// stamps its own on insertion.
RoutingGate gate(const Op& op) {
    RoutingGate g = make_gate(op.kind, op.q0, op.q1);
    g.code = op.code;
    return g;
}

// Drops id and cnots, so expected lists need not predict insertion stamps.
std::vector<Op> ops(std::span<const RoutingGate> gates) {
    std::vector<Op> out;
    for (const RoutingGate& g : gates) out.push_back({g.kind, g.q0, g.q1, g.code});
    return out;
}

// The coupling edges of the device. Gates here may also use pairs that are not coupled, such as
// (0, 3), since the DAG only requires qubits in range.
const std::vector<QubitPair> line{{0, 1}, {1, 2}, {2, 3}};

// Merging on and front tracking off, the same settings the routing environment gives its output
// DAG.
CircuitDag output_dag(bool absorb) { return new_circuit_dag(line, 4, true, absorb, false); }

// Runs the input through a fresh output DAG and returns what is left in dependency order. The
// permutation is copied out only on request.
std::vector<Op> simplified(const std::vector<Op>& input, bool absorb, std::vector<uint64_t>* perm = nullptr) {
    CircuitDag dag = output_dag(absorb);
    for (const Op& op : input) add_gate(dag, gate(op));
    if (perm) *perm = dag.perm;
    return ops(topological_gates(dag));
}

Op dc(uint64_t a, uint64_t b) { return {K::DirectedCnot, a, b}; }
Op sw(uint64_t a, uint64_t b) { return {K::Swap, a, b}; }
Op sc(uint64_t a, uint64_t b) { return {K::SymmetricCnot, a, b}; }
Op b3(uint64_t a, uint64_t b) { return {K::Block3, a, b}; }
Op b2(uint64_t a, uint64_t b) { return {K::Block2, a, b}; }
// Code 12 lies in the range left to caller gates (10 and up).
Op op12(uint64_t a, uint64_t b) { return {K::Opaque, a, b, 12}; }
// Only the first qubit ties a Sequenced gate to others by qubit; the second is carried along,
// which is why table rows can pass 2 there and still follow with a gate on (0, 0).
Op seq(uint64_t a, uint64_t b) { return {K::Sequenced, a, b}; }
Op join(uint64_t a, uint64_t b) { return {K::JoinAll, a, b}; }

struct MergeCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::vector<Op> input;
    bool absorb;
    std::vector<Op> expected;
    // Identity unless leading SWAPs were folded. A SWAP on (a, b) exchanges entries a and b: sw(0,
    // 1) gives {1, 0, 2, 3}, then sw(1, 2) gives {1, 2, 0, 3}.
    std::vector<uint64_t> perm = {0, 1, 2, 3};
};

// Each cell: the earlier operation P on (1, 0), then N on (0, 1), so that a
// kept P, a re-added N and a re-added exchanged P can be told apart.
const std::vector<MergeCase> merge_cases{
    // N = DirectedCnot
    {"cnot_after_same_cnot_cancels", {dc(0, 1), dc(0, 1)}, false, {}},
    {"cnot_after_reversed_cnot_is_plain", {dc(1, 0), dc(0, 1)}, false, {dc(1, 0), dc(0, 1)}},
    {"cnot_after_swap_is_a_cnot_pair", {sw(1, 0), dc(0, 1)}, false, {dc(0, 1), dc(1, 0)}},
    {"cnot_after_symmetric_is_plain", {sc(1, 0), dc(0, 1)}, false, {sc(1, 0), dc(0, 1)}},
    {"cnot_after_block3_is_absorbed", {b3(1, 0), dc(0, 1)}, false, {b3(1, 0)}},
    {"cnot_after_block2_blocks", {b2(1, 0), dc(0, 1)}, false, {b3(0, 1)}},
    {"cnot_after_opaque_is_plain", {op12(1, 0), dc(0, 1)}, false, {op12(1, 0), dc(0, 1)}},
    // N = Swap
    {"swap_after_cnot_commutes_then_pairs", {dc(1, 0), sw(0, 1)}, false, {dc(0, 1), dc(1, 0)}},
    {"swap_after_swap_cancels", {sw(1, 0), sw(0, 1)}, false, {}},
    {"swap_after_symmetric_commutes", {sc(1, 0), sw(0, 1)}, false, {sw(0, 1), sc(0, 1)}},
    {"swap_after_block3_commutes_then_replaced", {b3(1, 0), sw(0, 1)}, false, {b3(0, 1)}},
    {"swap_after_block2_blocks", {b2(1, 0), sw(0, 1)}, false, {b3(0, 1)}},
    {"swap_after_opaque_commutes", {op12(1, 0), sw(0, 1)}, false, {sw(0, 1), op12(0, 1)}},
    // N = SymmetricCnot
    {"symmetric_after_cnot_is_plain", {dc(1, 0), sc(0, 1)}, false, {dc(1, 0), sc(0, 1)}},
    {"symmetric_after_swap_is_plain", {sw(1, 0), sc(0, 1)}, false, {sw(1, 0), sc(0, 1)}},
    {"symmetric_after_symmetric_cancels", {sc(1, 0), sc(0, 1)}, false, {}},
    {"symmetric_after_block3_is_absorbed", {b3(1, 0), sc(0, 1)}, false, {b3(1, 0)}},
    {"symmetric_after_block2_blocks", {b2(1, 0), sc(0, 1)}, false, {b3(0, 1)}},
    {"symmetric_after_opaque_is_plain", {op12(1, 0), sc(0, 1)}, false, {op12(1, 0), sc(0, 1)}},
    // N = Block3
    {"block3_replaces_cnot", {dc(1, 0), b3(0, 1)}, false, {b3(0, 1)}},
    {"block3_replaces_swap", {sw(1, 0), b3(0, 1)}, false, {b3(0, 1)}},
    {"block3_replaces_symmetric", {sc(1, 0), b3(0, 1)}, false, {b3(0, 1)}},
    {"block3_after_block3_is_absorbed", {b3(1, 0), b3(0, 1)}, false, {b3(1, 0)}},
    {"block3_replaces_block2", {b2(1, 0), b3(0, 1)}, false, {b3(0, 1)}},
    {"block3_replaces_opaque", {op12(1, 0), b3(0, 1)}, false, {b3(0, 1)}},
    // N = Block2
    {"block2_after_cnot_blocks", {dc(1, 0), b2(0, 1)}, false, {b3(0, 1)}},
    {"block2_after_swap_blocks", {sw(1, 0), b2(0, 1)}, false, {b3(0, 1)}},
    {"block2_after_symmetric_blocks", {sc(1, 0), b2(0, 1)}, false, {b3(0, 1)}},
    {"block2_after_block3_is_absorbed", {b3(1, 0), b2(0, 1)}, false, {b3(1, 0)}},
    {"block2_after_block2_blocks", {b2(1, 0), b2(0, 1)}, false, {b3(0, 1)}},
    {"block2_after_opaque_blocks", {op12(1, 0), b2(0, 1)}, false, {b3(0, 1)}},
    // N = Opaque
    {"opaque_after_cnot_is_plain", {dc(1, 0), op12(0, 1)}, false, {dc(1, 0), op12(0, 1)}},
    {"opaque_after_swap_is_plain", {sw(1, 0), op12(0, 1)}, false, {sw(1, 0), op12(0, 1)}},
    {"opaque_after_symmetric_is_plain", {sc(1, 0), op12(0, 1)}, false, {sc(1, 0), op12(0, 1)}},
    {"opaque_after_block3_is_absorbed", {b3(1, 0), op12(0, 1)}, false, {b3(1, 0)}},
    {"opaque_after_block2_blocks", {b2(1, 0), op12(0, 1)}, false, {b3(0, 1)}},
    {"opaque_after_opaque_is_plain", {op12(1, 0), {K::Opaque, 0, 1, 13}}, false, {op12(1, 0), {K::Opaque, 0, 1, 13}}},
    // P = Sequenced or JoinAll: N shares its single qubit.
    {"cnot_after_sequenced_is_plain", {seq(0, 2), dc(0, 0)}, false, {seq(0, 2), dc(0, 0)}},
    {"swap_after_join_is_plain", {join(0, 2), sw(0, 0)}, false, {join(0, 2), sw(0, 0)}},
    {"block3_replaces_sequenced", {seq(0, 2), b3(0, 0)}, false, {b3(0, 0)}},
    {"block2_after_join_blocks", {join(0, 2), b2(0, 0)}, false, {b3(0, 0)}},
    // Re-insertion chains.
    {"cnot_then_swap_from_the_definition", {dc(0, 1), sw(0, 1)}, false, {dc(1, 0), dc(0, 1)}},
    {"commuted_leading_swap_is_absorbed", {dc(0, 1), sw(0, 1)}, true, {dc(1, 0)}, {1, 0, 2, 3}},
    {"swap_commutes_through_a_chain", {dc(1, 0), op12(0, 1), sw(0, 1)}, false, {dc(0, 1), dc(1, 0), op12(1, 0)}},
    {"swap_commutes_through_a_chain_into_perm", {dc(1, 0), op12(0, 1), sw(0, 1)}, true, {dc(0, 1), op12(1, 0)},
     {1, 0, 2, 3}},
    {"swap_after_cancelled_pair_is_absorbed", {dc(0, 1), dc(0, 1), sw(0, 1)}, true, {}, {1, 0, 2, 3}},
    {"leading_swaps_compose_into_perm", {sw(0, 1), sw(1, 2), dc(0, 1)}, true, {dc(0, 1)}, {1, 2, 0, 3}},
    {"leading_swap_kept_without_folding", {sw(0, 1), dc(1, 2)}, false, {sw(0, 1), dc(1, 2)}},
    {"swap_after_other_pair_is_not_leading", {dc(1, 2), sw(0, 1)}, true, {dc(1, 2), sw(0, 1)}},
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

// Compares the permutation in rows without folding too, so a SWAP absorbed there by mistake shows
// up. For a chain, take dc(1, 0), op12(0, 1), sw(0, 1): the SWAP moves ahead of both gates,
// turning them into dc(0, 1) and op12(1, 0). Now leading, it either goes into the permutation or,
// without folding, combines with dc(0, 1) into the pair dc(0, 1), dc(1, 0).
TEST_P(MergeTable, SimplifiesAsDefined) {
    const MergeCase& c = GetParam();
    std::vector<uint64_t> perm;
    EXPECT_EQ(simplified(c.input, c.absorb, &perm), c.expected);
    EXPECT_EQ(perm, c.perm);
}

INSTANTIATE_TEST_SUITE_P(Dag, MergeTable, ::testing::ValuesIn(merge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The input holds neighbours that would cancel or be absorbed with merging on. As they all share
// one pair, they form a single chain, so only one dependency order is possible and it must equal
// the input.
TEST(Dag, WithoutMergingEveryGateStays) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    const std::vector<Op> input{sw(0, 1), dc(0, 1), dc(0, 1), b3(0, 1), sw(0, 1)};
    for (const Op& op : input) add_gate(dag, gate(op));
    EXPECT_EQ(ops(topological_gates(dag)), input);
    EXPECT_EQ(node_count(dag), 5u);
}

TEST(Dag, IdsCountEveryAddIncludingDroppedAndReaddedOperations) {
    CircuitDag dag = output_dag(false);
    add_gate(dag, gate(dc(0, 1)));  // id 0
    add_gate(dag, gate(dc(0, 1)));  // id 1, cancels
    add_gate(dag, gate(dc(1, 0)));  // id 2
    add_gate(dag, gate(sw(0, 1)));  // id 3, commutes: swap id 4, cnot id 5 pairs: 6 and 7
    // The counter is also the next id to be given out, so it runs ahead of the node count: eight
    // stamps were used here for two surviving gates.
    EXPECT_EQ(dag.add_count, 8u);
    std::vector<uint64_t> ids;
    for (const RoutingGate& g : topological_gates(dag)) ids.push_back(g.id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{6, 7}));
}

TEST(Dag, SequencedOperationsAreChainedAcrossQubits) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    add_gate(dag, gate(seq(0, 0)));
    add_gate(dag, gate(seq(2, 2)));
    add_gate(dag, gate(dc(0, 1)));
    add_gate(dag, gate(dc(2, 3)));
    // Slots follow insertion order here. Slots 0 and 1 share no qubit, so this edge can come only
    // from the Sequenced chain.
    EXPECT_TRUE(dag.graph.has_edge(0, 1));
    // The chain binds Sequenced gates alone: the CNOTs that follow them on separate qubits stay
    // independent of each other.
    EXPECT_FALSE(dag.graph.has_edge(2, 3));
    EXPECT_FALSE(dag.graph.has_edge(3, 2));
    // The second Sequenced on qubit 0 after the chain tail on qubit 2: one edge from each.
    add_gate(dag, gate(seq(0, 0)));
    // Slot 1 is the previous Sequenced gate and slot 2 the latest gate on qubit 0. The comparison
    // is ordered, so it also fixes the order in which predecessors are listed.
    const auto preds = dag.graph.predecessors(4);
    EXPECT_EQ(std::vector<NodeSlot>(preds.begin(), preds.end()), (std::vector<NodeSlot>{1, 2}));
}

TEST(Dag, JoinAllWaitsForEveryQubitSeenOnce) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    add_gate(dag, gate(dc(0, 1)));
    add_gate(dag, gate(dc(2, 2)));
    add_gate(dag, gate(join(3, 3)));
    // Qubits 0 and 1 both point to slot 0, which must give one edge, not two; qubit 2 adds slot 1,
    // and qubit 3 has no gate yet.
    EXPECT_EQ(dag.graph.in_degree(2), 2u);
    add_gate(dag, gate(dc(3, 0)));
    EXPECT_TRUE(dag.graph.has_edge(2, 3));
    // The join becomes the latest operation on its own qubit 3 only. Qubit 0 still points to slot
    // 0, so the new gate gets an edge from there as well.
    EXPECT_TRUE(dag.graph.has_edge(0, 3));
}

TEST(Dag, TopologicalOrderIsTheDepthFirstFinishOrderReversed) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    add_gate(dag, gate(dc(0, 1)));  // slot 0
    add_gate(dag, gate(dc(2, 3)));  // slot 1
    add_gate(dag, gate(dc(1, 2)));  // slot 2, after both
    // The search starts from slot 0 and finishes slots 2, 0, then 1; reversed, that is 1, 0, 2.
    EXPECT_EQ(ops(topological_gates(dag)), (std::vector<Op>{dc(2, 3), dc(0, 1), dc(1, 2)}));

    // Two successors of one node: the oldest edge is explored first, so it finishes first and comes last.
    CircuitDag fan = new_circuit_dag(line, 4, false, false, true);
    add_gate(fan, gate(dc(1, 2)));
    add_gate(fan, gate(dc(0, 1)));
    add_gate(fan, gate(dc(2, 3)));
    EXPECT_EQ(ops(topological_gates(fan)), (std::vector<Op>{dc(1, 2), dc(2, 3), dc(0, 1)}));
}

TEST(Dag, TopologicalOrderSkipsVacantSlots) {
    CircuitDag dag = output_dag(false);
    add_gate(dag, gate(dc(2, 3)));  // slot 0
    add_gate(dag, gate(dc(0, 1)));  // slot 1
    add_gate(dag, gate(dc(0, 1)));  // cancels, slot 1 freed
    EXPECT_EQ(node_count(dag), 1u);
    add_gate(dag, gate(sc(1, 2)));  // reuses slot 1
    EXPECT_TRUE(dag.graph.contains(1));
    // The freed slot was taken again instead of a third being opened, so a slot number says
    // nothing about a gate's age once something has been removed.
    EXPECT_EQ(dag.graph.slot_bound(), 2u);
    EXPECT_EQ(ops(topological_gates(dag)), (std::vector<Op>{dc(2, 3), sc(1, 2)}));
}

TEST(Dag, ACycleAborts) {
    CircuitDag dag = output_dag(false);
    add_gate(dag, gate(dc(0, 1)));
    add_gate(dag, gate(dc(1, 2)));
    // Slot 0 already precedes slot 1 through qubit 1. The reverse edge is put straight into the
    // graph to close the loop.
    dag.graph.add_edge(1, 0);
    // Caught by hand rather than with EXPECT_THROW because the message is compared too.
    try {
        topological_gates(dag);
        FAIL() << "no abort";
    } catch (const Abort& a) {
        EXPECT_EQ(a.message, "The circuit is ill formed! This should not be reached.");
    }
}

TEST(Dag, FrontFollowsRemovals) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    // Slots 2 and 3 each depend on both slot 0 and slot 1, and not on each other.
    for (const Op& op : {dc(0, 1), dc(2, 3), dc(1, 2), dc(0, 3)}) add_gate(dag, gate(op));
    build_front(dag);
    // Copies the queue afresh at each call, so every check sees the state after the latest
    // removal, in queue order.
    auto front = [&] { return std::vector<NodeSlot>(front_layer(dag).begin(), front_layer(dag).end()); };
    EXPECT_EQ(front(), (std::vector<NodeSlot>{0, 1}));
    remove_gate(dag, 0);
    // Slots 2 and 3 have lost one predecessor but still wait for slot 1, so nothing enters the
    // front.
    EXPECT_EQ(front(), (std::vector<NodeSlot>{1}));
    // Slot 1's edges, most recent first: to 3 (on qubit 3), then to 2 (on qubit 2).
    remove_gate(dag, 1);
    EXPECT_EQ(front(), (std::vector<NodeSlot>{3, 2}));
    remove_gate(dag, 2);
    EXPECT_EQ(front(), (std::vector<NodeSlot>{3}));
    EXPECT_EQ(node_count(dag), 1u);
}

TEST(Dag, EmptyCircuitHasAnEmptyFrontAndNoGates) {
    CircuitDag dag = new_circuit_dag(line, 4, false, false, true);
    build_front(dag);
    EXPECT_TRUE(front_layer(dag).empty());
    EXPECT_TRUE(topological_gates(dag).empty());
}

TEST(Dag, QubitsOutsideTheDeviceAbort) {
    // Qubit 4 is the first index out of range. It is tried in either position, including the
    // second qubit of a Sequenced gate, which creates no dependency but is still checked.
    for (const Op& op : {dc(0, 4), dc(4, 0), seq(0, 4), join(4, 0), sw(7, 1)}) {
        // A new DAG for each gate, so an insertion that aborted halfway cannot affect the next
        // one.
        CircuitDag dag = new_circuit_dag(line, 4, true, true, false);
        EXPECT_THROW(add_gate(dag, gate(op)), Abort) << op;
    }
    // The edge (2, 3) needs four qubits; with three, the highest valid index is 2.
    EXPECT_THROW(new_circuit_dag(line, 3, false, false, true), Abort);
}

TEST(CallerGates, CodesMapToKindsAndBack) {
    const std::vector<std::pair<uint64_t, QubitPair>> circuit{{0, {0, 1}}, {1, {1, 2}}, {2, {2, 3}}, {3, {0, 1}},
                                                              {4, {1, 0}}, {5, {2, 2}}, {6, {3, 1}}, {12, {1, 3}}};
    const std::vector<RoutingGate> gates = gates_from_caller(circuit);
    // Caller codes and enum values agree only from 0 to 4. Code 5 means Sequenced, whose enum
    // value is 6, and code 6 means JoinAll, whose value is 7, so a plain cast between them would
    // be wrong.
    const std::vector<K> kinds{K::DirectedCnot, K::Swap,      K::SymmetricCnot, K::Block3,
                               K::Block2,       K::Sequenced, K::JoinAll,       K::Opaque};
    for (size_t i = 0; i < gates.size(); ++i) {
        EXPECT_EQ(gates[i].kind, kinds[i]);
        // Before insertion into a DAG, the id is the gate's position in the caller's circuit.
        EXPECT_EQ(gates[i].id, i);
        EXPECT_EQ(gates[i].cnots, 3u);
        EXPECT_EQ(QubitPair(gates[i].q0, gates[i].q1), circuit[i].second);
        EXPECT_EQ(caller_code(gates[i]), circuit[i].first);
    }
    EXPECT_EQ(gates[7].code, 12u);
    EXPECT_EQ(gates[0].code, 0u);
}

TEST(CallerGates, CodesSevenToNineAreRefused) {
    for (uint64_t code : {7, 8, 9}) {
        // The refused code comes second, after a valid item, so the check must reach past the
        // start of the circuit.
        const std::vector<std::pair<uint64_t, QubitPair>> circuit{{0, {0, 1}}, {code, {0, 1}}};
        EXPECT_THROW(gates_from_caller(circuit), Abort) << code;
    }
}

}  // namespace
}  // namespace kz
