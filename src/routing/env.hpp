#pragma once
/// One routing run's state, and the decisions taken on it.
///
/// The run starts from the trivial placement, executes every operation whose
/// qubits are adjacent, and otherwise asks a small fixed network for one SWAP
/// among up to 16 candidate coupling edges, judged over up to 8 dependency
/// layers of what is left of the circuit.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "routing/dag.hpp"
#include "routing/graph.hpp"

namespace kz {

inline constexpr size_t max_lookahead_layers = 8;
inline constexpr size_t max_candidates = 16;
inline constexpr size_t feature_count = max_candidates * max_lookahead_layers;
inline constexpr size_t hidden_width = 256;

/// The routing network's parameters, row-major finite 32-bit floats: w_in
/// 128 x 256, b_in 256, w_out 256 x 16, b_out 16.
struct RoutingPolicy {
    std::span<const float> w_in;
    std::span<const float> b_in;
    std::span<const float> w_out;
    std::span<const float> b_out;
};

/// The parameters compiled into the module; aborts if their sizes are wrong
/// or a value is not finite.
RoutingPolicy embedded_routing_policy();

using SwapFeatures = std::array<float, feature_count>;
using Layers = std::vector<std::vector<NodeSlot>>;

/// An operation of the lookahead layers, with its logical qubits.
struct LayerEntry {
    NodeSlot slot = no_node;
    uint64_t q0 = 0;
    uint64_t q1 = 0;
};

/// Buffers every decision reuses, so that the decision loop allocates nothing once warm.
struct DecisionScratch {
    Layers shuffled;                   ///< this decision's copy of the lookahead layers
    std::vector<uint64_t> candidates;
    std::vector<int> slot_of_edge;     ///< per coupling edge, its candidate slot or -1 (kept all -1 between uses)
    std::vector<char> at_candidate;    ///< per physical qubit, whether a candidate touches it (kept all 0)
    std::vector<NodeSlot> queue;       ///< execute_front's work list
    std::vector<NodeSlot> released;    ///< the successors of the operation execute_front is executing
    std::vector<std::pair<NodeSlot, uint64_t>> undo;  ///< kahn_layers' record of the counts it consumed
};

struct RoutingEnv {
    CircuitDag input_dag;   ///< not yet executed operations, logical qubits
    CircuitDag output_dag;  ///< executed operations and SWAPs, physical qubits
    std::vector<uint64_t> phys_to_log;
    std::vector<uint64_t> log_to_phys;
    uint64_t steps = 0;
    CouplingGraph coupling;
    DistanceRows dists;
    uint64_t num_qubits = 0;
    /// The lookahead layers of the input DAG as last built. Only an execution
    /// changes them, and most decisions execute nothing.
    Layers layers;
    bool layers_current = false;
    /// Entry q * 8 + l: the operation of layer l on logical qubit q,
    /// when every qubit has at most one operation per layer.
    std::vector<LayerEntry> layer_gates;
    std::vector<size_t> layer_gates_used;
    bool one_per_qubit = false;
    DecisionScratch scratch;
};

/// Both DAGs from the coupling map, the circuit in the input DAG with its
/// front built, and the identity placement. Aborts on indices outside the device.
RoutingEnv new_routing_env(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                           std::span<const QubitPair> coupling_map, const DistanceMatrix& dists, uint64_t num_qubits);

/// Executes everything executable now, cascading through successors; returns
/// how many operations it executed.
uint64_t execute_front(RoutingEnv& env);

/// Up to 8 Kahn levels of the remaining circuit, starting with the front
/// layer; built again only after an execution.
const Layers& lookahead_layers(RoutingEnv& env);

/// Up to 16 distinct coupling edges touching the layers' qubits, in the order
/// met, into `cands` (cleared first).
void candidate_swaps(const RoutingEnv& env, const Layers& layers, std::vector<uint64_t>& cands);

/// Feature c * 8 + l: how much candidate c would shorten, in total, the
/// distances of the operations of layer l. `layers` are the lookahead layers,
/// each in any order.
SwapFeatures swap_features(RoutingEnv& env, const Layers& layers, std::span<const uint64_t> candidates);

/// The slot (0..15) the network picks; slots past the candidate count mean "do nothing".
size_t policy_action(const RoutingPolicy& policy, const SwapFeatures& features);

void apply_swap(RoutingEnv& env, uint64_t edge);

}  // namespace kz
