#pragma once
/// One routing run's state, and the decisions taken on it.
///
/// The run starts from the trivial placement, executes every operation whose
/// qubits are adjacent, and otherwise asks a small fixed network for one SWAP
/// among up to 16 candidate coupling edges, judged over up to 8 dependency
/// layers of what is left of the circuit.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "routing/dag.hpp"
#include "routing/graph.hpp"

namespace kz {

inline constexpr size_t max_lookahead_layers = 8;
inline constexpr size_t max_candidates = 16;
inline constexpr size_t feature_count = max_candidates * max_lookahead_layers;
inline constexpr size_t hidden_width = 256;

inline constexpr size_t units_per_candidate = hidden_width / max_candidates;

/// The network of a policy whose candidates do not mix: candidate c's
/// features (c * 8 + l) reach only hidden units 16c + u, and those reach only
/// output c. The candidate is the innermost index, so one vector holds one
/// weight of every candidate.
struct alignas(64) CandidateBlocks {
    using PerCandidate = std::array<float, max_candidates>;
    std::array<std::array<PerCandidate, units_per_candidate>, max_lookahead_layers> w_in;  ///< [l][u][c]
    std::array<PerCandidate, units_per_candidate> b_in;                                    ///< [u][c]
    std::array<PerCandidate, units_per_candidate> w_out;                                   ///< [u][c]
    PerCandidate b_out;
};

/// The routing network's parameters, row-major finite 32-bit floats: w_in
/// 128 x 256, b_in 256, w_out 256 x 16, b_out 16.
struct RoutingPolicy {
    std::span<const float> w_in;
    std::span<const float> b_in;
    std::span<const float> w_out;
    std::span<const float> b_out;
    /// Set by with_candidate_blocks; policy_action then evaluates each
    /// candidate's block alone, with the same result.
    std::shared_ptr<const CandidateBlocks> blocks = nullptr;
};

/// The policy with its candidate blocks filled in when every weight across
/// two candidates is zero and no sum can overflow; otherwise as it is.
RoutingPolicy with_candidate_blocks(RoutingPolicy policy);

/// The parameters compiled into the module, with their candidate blocks when
/// they have that shape; aborts if their sizes are wrong or a value is not finite.
RoutingPolicy embedded_routing_policy();

using SwapFeatures = std::array<float, feature_count>;
using Layers = std::vector<std::vector<NodeSlot>>;

/// An operation of the lookahead layers, with its logical qubits.
struct LayerEntry {
    NodeSlot slot = no_node;
    uint64_t q0 = 0;
    uint64_t q1 = 0;
};

/// The other logical qubit of the operation on qubit q in a layer, and a mask
/// of all ones when there is one: for an empty place other is q itself, so
/// that a gain can be read for it and masked away without a branch.
struct LayerEnd {
    uint32_t other = 0;
    int32_t keep = 0;
};

/// Buffers every decision reuses, so that the decision loop allocates nothing once warm.
struct DecisionScratch {
    Layers shuffled;                   ///< this decision's copy of the lookahead layers
    std::vector<uint64_t> candidates;
    std::vector<int> slot_of_edge;     ///< per coupling edge, its candidate slot or -1 (kept all -1 between uses)
    std::vector<char> at_candidate;    ///< per physical qubit, whether a candidate touches it (kept all 0)
    std::vector<NodeSlot> queue;       ///< execute_front's work list
    std::vector<std::pair<NodeSlot, uint64_t>> undo;  ///< kahn_layers' record of the counts it consumed
};

/// The caller's circuit as its input DAG orders it, read by every run of a
/// call: the DAG gains nothing once built and loses operations only in
/// dependency order, so a run needs its own front and nothing else.
struct RoutingInput {
    std::vector<RoutingGate> gates;  ///< by input DAG slot, logical qubits
    FlatSuccessors successors;
    FrontLayer front;                ///< before anything is executed
};

/// The input DAG of `circuit`, laid flat. Aborts on indices outside the device.
std::shared_ptr<const RoutingInput> new_routing_input(std::span<const RoutingGate> circuit,
                                                      std::span<const QubitPair> coupling_map, uint64_t num_qubits);

/// A run's SWAPs in order, enough to build its output again: entry edge * 2
/// + 1 when the SWAP let execute_front execute something, edge * 2 otherwise.
using SwapLog = std::vector<uint32_t>;

struct RoutingEnv {
    std::shared_ptr<const RoutingInput> input;
    FrontLayer front;        ///< the input operations not yet executed wait here
    size_t remaining = 0;    ///< input operations not yet executed
    CircuitDag output_dag;   ///< executed operations and SWAPs, physical qubits, when build_output
    /// A run that only decides leaves the output DAG empty and logs its SWAPs;
    /// replay_swaps builds the same output from the log afterwards.
    bool build_output = true;
    SwapLog swap_log;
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
    /// The layers before the last build, whose vectors the next build reuses.
    Layers previous_layers;
    /// Entry q * 8 + l: the operation of layer l on logical qubit q,
    /// when every qubit has at most one operation per layer.
    std::vector<LayerEntry> layer_gates;
    /// Entry q * 8 + l: the other end of layer_gates' entry, for the features.
    std::vector<LayerEnd> layer_ends;
    /// Per layer, whether some qubit has two of its operations.
    std::array<bool, max_lookahead_layers> layer_shared{};
    bool one_per_qubit = false;
    DecisionScratch scratch;
};

/// A run over `input` from the identity placement, with an empty output DAG
/// from the coupling map. Aborts on indices outside the device.
RoutingEnv new_routing_env(bool absorb_leading_swaps, std::shared_ptr<const RoutingInput> input,
                           std::span<const QubitPair> coupling_map, const DistanceMatrix& dists, uint64_t num_qubits,
                           bool build_output = true);

/// The same over the input of `circuit` alone.
RoutingEnv new_routing_env(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                           std::span<const QubitPair> coupling_map, const DistanceMatrix& dists, uint64_t num_qubits);

inline const RoutingGate& input_gate(const RoutingEnv& env, NodeSlot slot) { return env.input->gates[slot]; }

/// Executes everything executable now, cascading through successors; returns
/// how many operations it executed.
uint64_t execute_front(RoutingEnv& env);

/// Up to 8 Kahn levels of the remaining circuit, starting with the front
/// layer; built again only after an execution.
const Layers& lookahead_layers(RoutingEnv& env);

/// Up to 16 distinct coupling edges touching the layers' qubits, in the order
/// met, into `cands` (cleared first).
void candidate_swaps(const RoutingEnv& env, const Layers& layers, std::vector<uint64_t>& cands);

/// candidate_swaps for one more layer: appends the edges of `layer` not yet
/// in `cands` until there are 16.
void add_candidate_swaps(const RoutingEnv& env, std::span<const NodeSlot> layer, std::vector<uint64_t>& cands);

/// Feature c * 8 + l: how much candidate c would shorten, in total, the
/// distances of the operations of layer l. `layers` are the lookahead layers,
/// each in any order.
SwapFeatures swap_features(RoutingEnv& env, const Layers& layers, std::span<const uint64_t> candidates);

/// The slot (0..15) the network picks; slots past the candidate count mean "do nothing".
size_t policy_action(const RoutingPolicy& policy, const SwapFeatures& features);

/// Emits a SWAP on `edge` (or logs it) and exchanges the placement of its qubits.
void apply_swap(RoutingEnv& env, uint64_t edge);

/// Marks the logged SWAP last applied as one after which something was executed.
void log_execution(RoutingEnv& env);

/// Does again, into `env`'s output DAG, what the run that logged `log` did:
/// the first execute_front, then every SWAP and the executions it allowed.
void replay_swaps(RoutingEnv& env, std::span<const uint32_t> log);

/// After execute_front left nothing executable and a SWAP on `edge` was
/// applied: false when execute_front would execute nothing now, which the
/// kept layers tell from the front operations on the edge's two qubits alone.
bool swap_may_execute(const RoutingEnv& env, uint64_t edge);

}  // namespace kz
