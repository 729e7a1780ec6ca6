#include "routing/env.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/embedded.hpp"
#include "models/policy_model.hpp"

namespace kz {

namespace {

uint64_t physical(const RoutingEnv& env, uint64_t logical) { return checked_at(env.log_to_phys, logical, "qubit"); }

/// a - b with 32-bit wrap-around, so that extreme caller distances cannot overflow.
int32_t wrapping_difference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

/// How much a SWAP on (u, v) shortens the distance between pa and pb; 0 when
/// it touches neither or exactly that pair.
[[gnu::always_inline]] inline int32_t distance_gain(const DistanceRows& distance, uint64_t u, uint64_t v, uint64_t pa,
                                                    uint64_t pb) {
    if (u == pa && v != pb) return wrapping_difference(distance(u, pb), distance(v, pb));
    if (v == pa && u != pb) return wrapping_difference(distance(v, pb), distance(u, pb));
    if (u == pb && v != pa) return wrapping_difference(distance(u, pa), distance(v, pa));
    if (v == pb && u != pa) return wrapping_difference(distance(v, pa), distance(u, pa));
    return 0;
}

}  // namespace

RoutingPolicy embedded_routing_policy() {
    const embedded::RoutingArrays a = embedded::routing_policy_arrays();
    if (a.w_in.size() != feature_count * hidden_width || a.b_in.size() != hidden_width ||
        a.w_out.size() != hidden_width * max_candidates || a.b_out.size() != max_candidates)
        abort_with("embedded routing policy has the wrong shape");
    static const bool finite = [&] {
        for (auto part : {a.w_in, a.b_in, a.w_out, a.b_out})
            for (float x : part)
                if (!std::isfinite(x)) return false;
        return true;
    }();
    if (!finite) abort_with("embedded routing policy has a value that is not finite");
    static const std::shared_ptr<const CandidateBlocks> blocks =
        with_candidate_blocks({a.w_in, a.b_in, a.w_out, a.b_out}).blocks;
    return {a.w_in, a.b_in, a.w_out, a.b_out, blocks};
}

RoutingPolicy with_candidate_blocks(RoutingPolicy policy) {
    if (policy.blocks || policy.w_in.size() != feature_count * hidden_width || policy.b_in.size() != hidden_width ||
        policy.w_out.size() != hidden_width * max_candidates || policy.b_out.size() != max_candidates)
        return policy;
    // A weight of exactly zero adds a signed zero, which leaves every sum that
    // is not zero as it was and a zero sum zero, and a unit at zero is cut
    // either way: skipping those terms changes no output. Only an overflow to
    // infinity could tell (infinity times zero), so sums bounded far below
    // it are required.
    constexpr double bound = 0x1p100;
    auto block_of_unit = [](size_t j) { return j / units_per_candidate; };
    auto blocks = std::make_shared<CandidateBlocks>();
    double out_bound = 0;
    for (size_t j = 0; j < hidden_width; ++j) {
        double unit_bound = std::abs(static_cast<double>(policy.b_in[j]));
        for (size_t i = 0; i < feature_count; ++i) {
            const float w = policy.w_in[i * hidden_width + j];
            unit_bound += std::abs(static_cast<double>(w));
            if (w != 0 && i / max_lookahead_layers != block_of_unit(j)) return policy;
        }
        double largest_out = 0;
        for (size_t k = 0; k < max_candidates; ++k) {
            const float w = policy.w_out[j * max_candidates + k];
            largest_out = std::max(largest_out, std::abs(static_cast<double>(w)));
            if (w != 0 && k != block_of_unit(j)) return policy;
        }
        if (unit_bound > bound) return policy;
        out_bound += unit_bound * largest_out;
    }
    double largest_bias = 0;
    for (float b : policy.b_out) largest_bias = std::max(largest_bias, std::abs(static_cast<double>(b)));
    if (out_bound + largest_bias > bound) return policy;
    for (size_t c = 0; c < max_candidates; ++c) {
        for (size_t u = 0; u < units_per_candidate; ++u) {
            const size_t j = c * units_per_candidate + u;
            for (size_t l = 0; l < max_lookahead_layers; ++l)
                blocks->w_in[l][u][c] = policy.w_in[(c * max_lookahead_layers + l) * hidden_width + j];
            blocks->b_in[u][c] = policy.b_in[j];
            blocks->w_out[u][c] = policy.w_out[j * max_candidates + c];
        }
        blocks->b_out[c] = policy.b_out[c];
    }
    policy.blocks = std::move(blocks);
    return policy;
}

std::shared_ptr<const RoutingInput> new_routing_input(std::span<const RoutingGate> circuit,
                                                      std::span<const QubitPair> coupling_map, uint64_t num_qubits) {
    CircuitDag dag = new_circuit_dag(coupling_map, num_qubits, false, false, true);
    for (const RoutingGate& g : circuit) add_gate(dag, g);
    build_front(dag);
    auto input = std::make_shared<RoutingInput>();
    input->gates.resize(dag.graph.slot_bound());
    for (NodeSlot s = 0; s < dag.graph.slot_bound(); ++s)
        if (dag.graph.contains(s)) input->gates[s] = gate_at(dag, s);
    input->successors = flat_successors(dag.graph);
    input->front = std::move(dag.front);
    return input;
}

RoutingEnv new_routing_env(bool absorb_leading_swaps, std::shared_ptr<const RoutingInput> input,
                           std::span<const QubitPair> coupling_map, const DistanceMatrix& dists, uint64_t num_qubits,
                           bool build_output) {
    // The log keeps an edge in 31 bits.
    if (coupling_map.size() > UINT32_MAX / 2) abort_with("coupling map has too many edges");
    RoutingEnv env{
        .input = std::move(input),
        .front = {},
        .remaining = 0,
        .output_dag = new_circuit_dag(coupling_map, num_qubits, true, absorb_leading_swaps, false),
        .build_output = build_output,
        .swap_log = {},
        .phys_to_log = std::vector<uint64_t>(num_qubits),
        .log_to_phys = std::vector<uint64_t>(num_qubits),
        .steps = 0,
        .coupling = build_coupling_graph(coupling_map, num_qubits),
        .dists = DistanceRows(dists, num_qubits),
        .num_qubits = num_qubits,
        .layers = {},
        .layers_current = false,
        .previous_layers = {},
        .layer_gates = {},
        .layer_ends = {},
        .layer_shared = {},
        .one_per_qubit = false,
        .scratch = {},
    };
    env.front = env.input->front;
    env.remaining = env.input->gates.size();
    for (uint64_t i = 0; i < num_qubits; ++i) env.phys_to_log[i] = env.log_to_phys[i] = i;
    return env;
}

RoutingEnv new_routing_env(bool absorb_leading_swaps, std::span<const RoutingGate> circuit,
                           std::span<const QubitPair> coupling_map, const DistanceMatrix& dists, uint64_t num_qubits) {
    return new_routing_env(absorb_leading_swaps, new_routing_input(circuit, coupling_map, num_qubits), coupling_map,
                           dists, num_qubits);
}

uint64_t execute_front(RoutingEnv& env) {
    uint64_t executed = 0;
    std::vector<NodeSlot>& queue = env.scratch.queue;
    queue.assign(env.front.queue.begin(), env.front.queue.end());
    for (size_t head = 0; head < queue.size(); ++head) {
        const NodeSlot x = queue[head];
        RoutingGate g = input_gate(env, x);
        const uint64_t pa = physical(env, g.q0), pb = physical(env, g.q1);
        if (env.dists(pa, pb) >= 2) continue;
        g.q0 = pa;
        g.q1 = pb;
        if (env.build_output) add_gate(env.output_dag, g);
        release_successors(env.input->successors, env.front, x);
        --env.remaining;
        // A successor is free once its waiting count is used up, as its last predecessor leaves.
        for (NodeSlot s : env.input->successors.successors(x))
            if (env.front.waiting[s] == 0) queue.push_back(s);
        ++executed;
    }
    if (executed > 0) env.layers_current = false;
    return executed;
}

namespace {

void clear_layer_gates(RoutingEnv& env, size_t l, std::span<const NodeSlot> layer) {
    for (NodeSlot x : layer) {
        const RoutingGate& g = input_gate(env, x);
        for (uint64_t q : {g.q0, g.q1}) {
            const size_t i = q * max_lookahead_layers + l;
            checked_at(env.layer_gates, i, "layer qubit") = LayerEntry{};
            env.layer_ends[i] = {static_cast<uint32_t>(q), 0};
        }
    }
}

/// Indexes one layer; returns whether some qubit has two of its operations.
bool index_layer_gates(RoutingEnv& env, size_t l, std::span<const NodeSlot> layer) {
    bool shared = false;
    for (NodeSlot x : layer) {
        const RoutingGate& g = input_gate(env, x);
        for (uint64_t q : {g.q0, g.q1}) {
            const size_t i = q * max_lookahead_layers + l;
            LayerEntry& entry = checked_at(env.layer_gates, i, "layer qubit");
            if (entry.slot == x) continue;
            if (entry.slot != no_node) shared = true;
            entry = {x, g.q0, g.q1};
            env.layer_ends[i] = {static_cast<uint32_t>(g.q0 == q ? g.q1 : g.q0), -1};
        }
    }
    return shared;
}

/// Indexes the layers again where they differ from `previous`, the layers
/// the index holds, in the first `differing` places.
void reindex_layer_gates(RoutingEnv& env, const Layers& previous, size_t differing) {
    if (env.layer_ends.empty()) {
        // The features read other ends as 32-bit logical qubits.
        if (env.num_qubits > UINT32_MAX) abort_with("too many qubits");
        env.layer_ends.resize(env.num_qubits * max_lookahead_layers);
        for (size_t i = 0; i < env.layer_ends.size(); ++i)
            env.layer_ends[i] = {static_cast<uint32_t>(i / max_lookahead_layers), 0};
        env.layer_gates.resize(env.num_qubits * max_lookahead_layers);
    }
    for (size_t l = 0; l < std::min(differing, previous.size()); ++l) clear_layer_gates(env, l, previous[l]);
    for (size_t l = 0; l < max_lookahead_layers; ++l) {
        if (l >= env.layers.size()) env.layer_shared[l] = false;
        else if (l < differing) env.layer_shared[l] = index_layer_gates(env, l, env.layers[l]);
    }
    env.one_per_qubit = std::ranges::none_of(env.layer_shared, [](bool shared) { return shared; });
}

/// The features when every qubit has at most one operation per layer. A
/// candidate edge (u, v) then meets, in layer l, at most the operation on u's
/// qubit and the one on v's; if they are one operation (its other end at u is
/// v's qubit), the edge joins its pair and gains nothing. A sum of two terms
/// does not depend on their order, so neither does the feature on the order
/// within the layer. Every layer is read without branches: an empty place or
/// the edge's own pair adds a masked zero, and 0 + x is x, so each feature is
/// the sum the operations alone give.
template <class RowDistance>
void features_one_per_qubit_at(const RoutingEnv& env, size_t c, uint64_t u, uint64_t v, RowDistance from_u,
                               RowDistance from_v, SwapFeatures& f) {
    const uint64_t qu = env.phys_to_log[u], qv = env.phys_to_log[v];
    const LayerEnd* at_u = env.layer_ends.data() + qu * max_lookahead_layers;
    const LayerEnd* at_v = env.layer_ends.data() + qv * max_lookahead_layers;
    const uint64_t* log_to_phys = env.log_to_phys.data();
    for (size_t l = 0; l < max_lookahead_layers; ++l) {
        // The operation at u does not touch v, so distance_gain reduces to
        // moving u's end away from its other end o, and likewise at v.
        const uint64_t oa = log_to_phys[at_u[l].other], ob = log_to_phys[at_v[l].other];
        const int32_t keep_a = at_u[l].keep & -static_cast<int32_t>(at_u[l].other != qv);
        const int32_t keep_b = at_v[l].keep & -static_cast<int32_t>(at_v[l].other != qu);
        const int32_t gain_a = wrapping_difference(from_u(oa), from_v(oa)) & keep_a;
        const int32_t gain_b = wrapping_difference(from_v(ob), from_u(ob)) & keep_b;
        f[c * max_lookahead_layers + l] = static_cast<float>(gain_a) + static_cast<float>(gain_b);
    }
}

SwapFeatures features_one_per_qubit(const RoutingEnv& env, std::span<const uint64_t> candidates) {
    const size_t count = std::min(candidates.size(), max_candidates);
    SwapFeatures f{};
    for (size_t c = 0; c < count; ++c) {
        const auto [u, v] = edge_endpoints(env.coupling, candidates[c]);
        // A loop gains nothing; an edge listed again as a later candidate counts only there.
        if (u == v || std::find(candidates.begin() + c + 1, candidates.begin() + count, candidates[c]) !=
                          candidates.begin() + count)
            continue;
        const int32_t* row_u = env.dists.row(u);
        const int32_t* row_v = env.dists.row(v);
        if (row_u != nullptr && row_v != nullptr) {
            auto row = [](const int32_t* r) { return [r](uint64_t b) { return r[b]; }; };
            features_one_per_qubit_at(env, c, u, v, row(row_u), row(row_v), f);
        } else {
            auto checked = [&env](uint64_t a) { return [&env, a](uint64_t b) { return env.dists(a, b); }; };
            features_one_per_qubit_at(env, c, u, v, checked(u), checked(v), f);
        }
    }
    return f;
}

}  // namespace

const Layers& lookahead_layers(RoutingEnv& env) {
    if (!env.layers_current) {
        // Executions take operations from the top of the layers and leave most
        // deeper layers as they were, so the index changes only where they do.
        std::swap(env.layers, env.previous_layers);
        const size_t differing = kahn_layers(env.input->successors, env.front, max_lookahead_layers, env.layers,
                                             env.scratch.undo, &env.previous_layers);
        env.layers_current = true;
        reindex_layer_gates(env, env.previous_layers, differing);
    }
    return env.layers;
}

void add_candidate_swaps(const RoutingEnv& env, std::span<const NodeSlot> layer, std::vector<uint64_t>& cands) {
    if (cands.size() >= max_candidates) return;
    for (NodeSlot x : layer) {
        const RoutingGate& g = input_gate(env, x);
        for (uint64_t q : {g.q0, g.q1})
            for (uint64_t e : incident_edges(env.coupling, physical(env, q))) {
                if (std::find(cands.begin(), cands.end(), e) != cands.end()) continue;
                cands.push_back(e);
                if (cands.size() == max_candidates) return;
            }
    }
}

void candidate_swaps(const RoutingEnv& env, const Layers& layers, std::vector<uint64_t>& cands) {
    cands.clear();
    for (const auto& layer : layers) add_candidate_swaps(env, layer, cands);
}

SwapFeatures swap_features(RoutingEnv& env, const Layers& layers, std::span<const uint64_t> candidates) {
    if (env.layers_current && env.one_per_qubit) return features_one_per_qubit(env, candidates);
    // Only candidates on an edge at one of a gate's two qubits can change its
    // distance, so each gate visits the edges at its qubits instead of every
    // candidate, and a gate on no candidate's qubit is skipped outright; a
    // feature still sums its gates in layer order. An edge met twice (it joins
    // the gate's own pair, or it is a loop listed twice) gains nothing either time.
    std::vector<int>& slot_of_edge = env.scratch.slot_of_edge;
    std::vector<char>& at_candidate = env.scratch.at_candidate;
    slot_of_edge.resize(env.coupling.edges.size(), -1);
    at_candidate.resize(env.num_qubits, 0);
    const size_t count = std::min(candidates.size(), max_candidates);
    for (size_t c = 0; c < count; ++c) checked_at(slot_of_edge, candidates[c], "coupling edge") = static_cast<int>(c);
    for (size_t c = 0; c < count; ++c) {
        const auto [u, v] = env.coupling.edges[candidates[c]];
        at_candidate[u] = at_candidate[v] = 1;
    }
    SwapFeatures f{};
    for (size_t l = 0; l < layers.size() && l < max_lookahead_layers; ++l)
        for (NodeSlot x : layers[l]) {
            const RoutingGate& g = input_gate(env, x);
            const uint64_t pa = physical(env, g.q0), pb = physical(env, g.q1);
            if (!at_candidate[pa] && !at_candidate[pb]) continue;
            for (uint64_t p : {pa, pb}) {
                for (uint64_t e : incident_edges(env.coupling, p)) {
                    const int c = slot_of_edge[e];
                    if (c < 0) continue;
                    const auto [u, v] = env.coupling.edges[e];
                    f[c * max_lookahead_layers + l] += static_cast<float>(distance_gain(env.dists, u, v, pa, pb));
                }
                if (pa == pb) break;
            }
        }
    for (size_t c = 0; c < count; ++c) {
        const auto [u, v] = env.coupling.edges[candidates[c]];
        slot_of_edge[candidates[c]] = -1;
        at_candidate[u] = at_candidate[v] = 0;
    }
    return f;
}

namespace {

using Vec8 = float __attribute__((vector_size(32)));
using Mask8 = int32_t __attribute__((vector_size(32)));
/// Eight floats anywhere in memory, for unaligned loads.
using Floats8 = float __attribute__((vector_size(32), aligned(4), may_alias));

const Floats8* floats8(const float* p) { return reinterpret_cast<const Floats8*>(p); }

/// The network with its sums in registers. Each hidden unit and each output
/// still adds the same terms in the same order as one unit at a time, so the
/// vector width cannot change a decision. No FMA clone: a fused multiply-add
/// rounds once where the plain product rounds twice.
__attribute__((target_clones("avx2", "default")))
size_t policy_action_vectorised(const RoutingPolicy& policy, const SwapFeatures& features) {
    // The inputs are signs, so the first layer adds or subtracts whole rows;
    // subtracting is adding the row with its sign bits flipped.
    // Zero inputs and rectified units are listed out without branches: their
    // pattern is random, and mispredicted branches cost more than the sums.
    std::array<const float*, feature_count> rows;
    std::array<int32_t, feature_count> flips;
    size_t listed = 0;
    for (size_t i = 0; i < feature_count; ++i) {
        rows[listed] = policy.w_in.data() + i * hidden_width;
        flips[listed] = features[i] > 0 ? 0 : INT32_MIN;
        listed += features[i] != 0;
    }
    constexpr size_t block = 64;  // eight registers of accumulators
    alignas(32) std::array<float, hidden_width> h;
    for (size_t b = 0; b < hidden_width; b += block) {
        Vec8 acc[block / 8];
        for (size_t v = 0; v < block / 8; ++v) acc[v] = floats8(policy.b_in.data() + b)[v];
        for (size_t j = 0; j < listed; ++j) {
            const Mask8 flip = Mask8{} + flips[j];
            const Floats8* row = floats8(rows[j] + b);
            for (size_t v = 0; v < block / 8; ++v) acc[v] += (Vec8)((Mask8)row[v] ^ flip);
        }
        for (size_t v = 0; v < block / 8; ++v) std::memcpy(h.data() + b + 8 * v, &acc[v], sizeof acc[v]);
    }
    // A unit cut to 0 adds only zeros (the weights are finite), which cannot
    // change a sum that starts at +0.
    std::array<uint32_t, hidden_width> active;
    size_t active_count = 0;
    for (size_t j = 0; j < hidden_width; ++j) {
        active[active_count] = static_cast<uint32_t>(j);
        active_count += h[j] > 0;
    }
    static_assert(max_candidates == 16);
    Vec8 lo{}, hi{};
    for (size_t a = 0; a < active_count; ++a) {
        const size_t j = active[a];
        const Vec8 hj = Vec8{} + h[j];
        const Floats8* row = floats8(policy.w_out.data() + j * max_candidates);
        lo += hj * row[0];
        hi += hj * row[1];
    }
    lo += floats8(policy.b_out.data())[0];
    hi += floats8(policy.b_out.data())[1];
    std::array<float, max_candidates> out;
    std::memcpy(out.data(), &lo, sizeof lo);
    std::memcpy(out.data() + 8, &hi, sizeof hi);
    return argmax_first(out);
}

using Vec16 = float __attribute__((vector_size(64)));
using Mask16 = int32_t __attribute__((vector_size(64)));
using Floats16 = float __attribute__((vector_size(64), aligned(4), may_alias));

const Floats16& floats16(const CandidateBlocks::PerCandidate& p) { return *reinterpret_cast<const Floats16*>(p.data()); }

/// The network one block at a time, all 16 candidates side by side. Per
/// candidate the sums take the terms of the full evaluation in its order,
/// less the terms whose weight is zero: a feature that is 0 adds a masked
/// zero, and a unit cut to 0 adds a zero product, to a sum that cannot be -0.
__attribute__((target_clones("avx512f", "avx2", "default")))
size_t policy_action_blocks(const CandidateBlocks& net, const SwapFeatures& features) {
    alignas(64) std::array<std::array<int32_t, max_candidates>, max_lookahead_layers> keep_of, flip_of;
    for (size_t c = 0; c < max_candidates; ++c)
        for (size_t l = 0; l < max_lookahead_layers; ++l) {
            const float f = features[c * max_lookahead_layers + l];
            keep_of[l][c] = f != 0 ? -1 : 0;
            flip_of[l][c] = f > 0 ? 0 : INT32_MIN;
        }
    std::array<Mask16, max_lookahead_layers> keep, flip;
    std::memcpy(keep.data(), keep_of.data(), sizeof keep);
    std::memcpy(flip.data(), flip_of.data(), sizeof flip);
    Vec16 out{};
    for (size_t u = 0; u < units_per_candidate; ++u) {
        Vec16 h = floats16(net.b_in[u]);
        for (size_t l = 0; l < max_lookahead_layers; ++l)
            h += (Vec16)(((Mask16)floats16(net.w_in[l][u]) & keep[l]) ^ flip[l]);
        h = h > Vec16{} ? h : Vec16{};
        out += h * floats16(net.w_out[u]);
    }
    out += floats16(net.b_out);
    std::array<float, max_candidates> logits;
    std::memcpy(logits.data(), &out, sizeof out);
    return argmax_first(logits);
}

}  // namespace

size_t policy_action(const RoutingPolicy& policy, const SwapFeatures& features) {
    if (policy.blocks) return policy_action_blocks(*policy.blocks, features);
    return policy_action_vectorised(policy, features);
}

void apply_swap(RoutingEnv& env, uint64_t edge) {
    const auto [u, v] = edge_endpoints(env.coupling, edge);
    if (env.build_output) add_gate(env.output_dag, make_gate(RoutingKind::Swap, u, v));
    else env.swap_log.push_back(static_cast<uint32_t>(edge * 2));
    std::swap(checked_at(env.phys_to_log, u, "qubit"), checked_at(env.phys_to_log, v, "qubit"));
    env.log_to_phys[env.phys_to_log[u]] = u;
    env.log_to_phys[env.phys_to_log[v]] = v;
}

void log_execution(RoutingEnv& env) {
    if (!env.build_output && !env.swap_log.empty()) env.swap_log.back() |= 1;
}

void replay_swaps(RoutingEnv& env, std::span<const uint32_t> log) {
    // No merge leaves more nodes than inserting plainly would, so the input's
    // operations and the SWAPs bound the slots.
    env.output_dag.graph.reserve(env.remaining + log.size());
    execute_front(env);
    for (uint32_t entry : log) {
        apply_swap(env, entry / 2);
        if (entry % 2 != 0) execute_front(env);
    }
}

bool swap_may_execute(const RoutingEnv& env, uint64_t edge) {
    if (!env.layers_current || !env.one_per_qubit) return true;
    const auto [u, v] = edge_endpoints(env.coupling, edge);
    for (uint64_t p : {u, v}) {
        const LayerEntry& g = env.layer_gates[checked_at(env.phys_to_log, p, "qubit") * max_lookahead_layers];
        if (g.slot != no_node && env.dists(env.log_to_phys[g.q0], env.log_to_phys[g.q1]) < 2) return true;
    }
    return false;
}

}  // namespace kz
