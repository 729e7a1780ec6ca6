/*
 * Checks a routing run's state and decisions, first on small devices with results worked out by
 * hand, then over longer runs against a rebuild from scratch. The hand cases make an environment
 * with env_for and take the lookahead layers, then the candidate edges, then the features from it,
 * since each step reads the one before. The policy cases use crafted weights and compare the
 * candidate-block evaluation with the whole network on the same inputs. The parameterised suite
 * repeats the full decision loop and, before each choice, compares the kept layers and their
 * per-qubit index with ones derived from the front alone.
 */
#include "routing/env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "routing/routing_testing.hpp"

namespace kz {
namespace {

using K = RoutingKind;
using testing::line_device;

RoutingGate gate(K kind, uint64_t q0, uint64_t q1) { return make_gate(kind, q0, q1); }

RoutingEnv env_for(const RoutingDevice& d, const std::vector<RoutingGate>& circuit, bool absorb = false) {
    return new_routing_env(absorb, circuit, d.coupling_map, d.dists, d.num_qubits);
}

std::vector<uint64_t> candidates(const RoutingEnv& env, const Layers& layers) {
    std::vector<uint64_t> cands{99};  // whatever was there is cleared
    candidate_swaps(env, layers, cands);
    return cands;
}

// Reads the output DAG back as kinds with physical qubits. Operations on disjoint qubits have no
// order in a DAG, so where they sit in the list is the choice of topological_gates: the cascade
// test expects (2, 3) before (0, 1) although the circuit lists them the other way round.
std::vector<std::pair<K, QubitPair>> routed(const RoutingEnv& env) {
    std::vector<std::pair<K, QubitPair>> out;
    for (const RoutingGate& g : topological_gates(env.output_dag)) out.push_back({g.kind, {g.q0, g.q1}});
    return out;
}

TEST(RoutingEnv, LineOfThreeFeaturesAndCandidates) {
    const RoutingDevice d = line_device(3);
    RoutingEnv env = env_for(d, {gate(K::DirectedCnot, 0, 2)});
    EXPECT_EQ(execute_front(env), 0u);
    EXPECT_EQ(std::vector<NodeSlot>(env.front.queue.begin(), env.front.queue.end()),
              std::vector<NodeSlot>{0});
    const Layers layers = lookahead_layers(env);
    EXPECT_EQ(layers, Layers{{0}});
    EXPECT_EQ(candidates(env, layers), (std::vector<uint64_t>{0, 1}));
    // The only gate spans (0, 2) at distance 2, and a SWAP on either edge brings it to 1, so both
    // candidates gain 1 in layer 0. That is feature 0 for the first candidate and feature 8 for
    // the second, whichever order they are given in.
    for (const std::vector<uint64_t>& cands : {std::vector<uint64_t>{0, 1}, std::vector<uint64_t>{1, 0}}) {
        const SwapFeatures f = swap_features(env, layers, cands);
        for (size_t i = 0; i < feature_count; ++i) EXPECT_EQ(f[i], (i == 0 || i == 8) ? 1.0f : 0.0f) << i;
    }
}

TEST(RoutingEnv, AdjacentOperationsCascadeInOneCall) {
    const RoutingDevice d = line_device(4);
    // The second waits for the first, the third for the second: all run in one call, in front order.
    RoutingEnv env = env_for(d, {gate(K::DirectedCnot, 0, 1), gate(K::DirectedCnot, 2, 3),
                                 gate(K::DirectedCnot, 1, 2), gate(K::Swap, 3, 2)});
    EXPECT_EQ(execute_front(env), 4u);
    EXPECT_EQ(env.remaining, 0u);
    EXPECT_TRUE(env.front.queue.empty());
    EXPECT_EQ(routed(env), (std::vector<std::pair<K, QubitPair>>{{K::DirectedCnot, {2, 3}},
                                                                 {K::DirectedCnot, {0, 1}},
                                                                 {K::DirectedCnot, {1, 2}},
                                                                 {K::Swap, {3, 2}}}));
    // A SWAP from the caller is executed like any gate and leaves the placement alone.
    EXPECT_EQ(env.log_to_phys, (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST(RoutingEnv, NonAdjacentOperationsStayInTheFront) {
    const RoutingDevice d = line_device(4);
    // Each gate shares a qubit with the one before, 2 and then 3, so the three form a chain with
    // one operation per layer. None is adjacent on the line except (2, 3), which still has to wait
    // for (0, 2).
    RoutingEnv env = env_for(d, {gate(K::DirectedCnot, 0, 2), gate(K::DirectedCnot, 2, 3), gate(K::Sequenced, 3, 1)});
    EXPECT_EQ(execute_front(env), 0u);
    EXPECT_EQ(env.remaining, 3u);
    EXPECT_EQ(lookahead_layers(env), (Layers{{0}, {1}, {2}}));
    apply_swap(env, 1);  // (1, 2)
    EXPECT_EQ(env.phys_to_log, (std::vector<uint64_t>{0, 2, 1, 3}));
    EXPECT_EQ(env.log_to_phys, (std::vector<uint64_t>{0, 2, 1, 3}));
    // Logical qubit 2 now sits on physical 1, so gate (0, 2) runs as (0, 1). That frees gate (2,
    // 3), but it now lies on physical 1 and 3 and stays, which is why the cascade ends after one.
    EXPECT_EQ(execute_front(env), 1u);
    EXPECT_EQ(env.remaining, 2u);
    EXPECT_EQ(routed(env), (std::vector<std::pair<K, QubitPair>>{{K::Swap, {1, 2}}, {K::DirectedCnot, {0, 1}}}));
}

TEST(RoutingEnv, CandidatesAreDistinctEdgesInLayerOrderUpToSixteen) {
    // A star: centre 0, leaves 1..20, edge k = (0, k + 1), and (0, 1) listed twice.
    RoutingDevice d;
    d.num_qubits = 21;
    for (uint64_t k = 1; k <= 20; ++k) d.coupling_map.push_back({0, k});
    d.coupling_map.push_back({1, 0});
    d.dists.assign(21, std::vector<int32_t>(21, 2));
    for (uint64_t k = 0; k < 21; ++k) d.dists[k][k] = 0, d.dists[0][k] = d.dists[k][0] = 1;
    RoutingEnv two = env_for(d, {gate(K::DirectedCnot, 1, 2)});
    // Qubit 1's edges: 0 and 20; qubit 2's: 1.
    EXPECT_EQ(candidates(two, lookahead_layers(two)), (std::vector<uint64_t>{0, 20, 1}));
    // Gate (1, 0) is adjacent and runs before the layers are taken. Left in, its qubit 0 would
    // bring in edges of the whole star instead of just 2 and 3.
    RoutingEnv centre = env_for(d, {gate(K::DirectedCnot, 3, 4), gate(K::DirectedCnot, 1, 0)});
    execute_front(centre);
    const std::vector<uint64_t> cands = candidates(centre, lookahead_layers(centre));
    EXPECT_EQ(cands, (std::vector<uint64_t>{2, 3}));
    // An operation may name one qubit twice. Here execute_front is deliberately not called, so the
    // operation on the centre stays in the first layer; the centre touches all 21 listed edges,
    // and the limit cuts them off after edge 15.
    RoutingEnv crowded = env_for(d, {gate(K::Sequenced, 0, 0), gate(K::DirectedCnot, 5, 6)});
    const std::vector<uint64_t> many = candidates(crowded, lookahead_layers(crowded));
    EXPECT_EQ(many.size(), max_candidates);
    for (uint64_t k = 0; k < max_candidates; ++k) EXPECT_EQ(many[k], k);
}

TEST(RoutingEnv, LookaheadStopsAfterEightLayers) {
    const RoutingDevice d = line_device(3);
    std::vector<RoutingGate> chain;
    // Alternates (0, 2) and (2, 0), so each gate waits for the previous one and ten gates make ten
    // levels, two more than the lookahead takes.
    for (int i = 0; i < 10; ++i) chain.push_back(gate(K::DirectedCnot, i % 2 ? 2 : 0, i % 2 ? 0 : 2));
    RoutingEnv env = env_for(d, chain);
    // Building the layers consumes these waiting counts and has to put them back. If it did not,
    // execute_front would later release operations too early, so a copy is compared afterwards.
    const std::vector<uint64_t> waiting = env.front.waiting;
    const Layers layers = lookahead_layers(env);
    ASSERT_EQ(layers.size(), max_lookahead_layers);
    for (size_t l = 0; l < layers.size(); ++l) EXPECT_EQ(layers[l], std::vector<NodeSlot>{NodeSlot(l)});
    EXPECT_EQ(env.front.waiting, waiting);
    // Layer l of candidate c lands in feature 8c + l; a gate reversed keeps its gain.
    const SwapFeatures f = swap_features(env, layers, std::vector<uint64_t>{1});
    for (size_t l = 0; l < max_lookahead_layers; ++l) EXPECT_EQ(f[l], 1.0f);
    EXPECT_EQ(f[8], 0.0f);
}

TEST(RoutingEnv, FeatureCasesFollowTheSwapsEndpoints) {
    // Line of five with a non-symmetric matrix: every gain reads the row of the moved qubit's new place.
    RoutingDevice d = line_device(5);
    // Only D(3, 0) changes; D(0, 3) stays 3. Reading the wrong row would give 3 - 2 = 1 for the
    // first gate and a total of 0 for edge 2, not the 4 expected below.
    d.dists[3][0] = 7;
    RoutingEnv env = env_for(d, {gate(K::DirectedCnot, 0, 3), gate(K::DirectedCnot, 1, 2)});
    const Layers layers = lookahead_layers(env);
    ASSERT_EQ(layers, (Layers{{0, 1}}));
    // Edge 2 = (2, 3): gate (0, 3): v = pb, u != pa: D(3, 0) - D(2, 0) = 7 - 2; gate (1, 2): u = pb, v != pa:
    // D(2, 1) - D(3, 1) = 1 - 2. Edge 1 = (1, 2) is exactly the pair of gate (1, 2): no change from it.
    const SwapFeatures f = swap_features(env, layers, std::vector<uint64_t>{2, 1});
    EXPECT_EQ(f[0], 4.0f);
    EXPECT_EQ(f[8], 0.0f);
}

TEST(RoutingEnv, PolicyAddsSignedRowsThenRectifies) {
    testing::CraftedRoutingPolicy p;
    // Hidden 0 = relu(x0 - x1 - 1); output 3 reads it with weight 2; output 5 has bias 1.
    p.b_in[0] = -1.0f;
    p.w_in[0 * hidden_width + 0] = 1.0f;
    p.w_in[1 * hidden_width + 0] = 1.0f;
    p.w_out[0 * max_candidates + 3] = 2.0f;
    p.b_out[5] = 1.0f;
    SwapFeatures f{};
    // All features are zero and must add nothing: hidden 0 is relu(-1) = 0 and the bias of output
    // 5 decides. Were a zero taken as positive, hidden 0 would be 1 + 1 - 1 = 1 and output 3 would
    // win with 2.
    EXPECT_EQ(policy_action(p.view(), f), 5u);
    f[0] = 0.5f;  // only the sign counts
    f[1] = -3.0f;
    EXPECT_EQ(policy_action(p.view(), f), 5u);  // relu(1 - 1 - 1) = 0
    p.w_in[1 * hidden_width + 0] = -1.0f;
    EXPECT_EQ(policy_action(p.view(), f), 3u);  // relu(1 + 1 - 1) = 1 -> 2 > 1
    p.b_out[5] = 2.0f;
    EXPECT_EQ(policy_action(p.view(), f), 3u);  // a tie goes to the first slot
    EXPECT_EQ(policy_action(testing::CraftedRoutingPolicy{}.view(), f), 0u);
}

/// Weights of mixed magnitudes inside each candidate's block, some exactly zero, so
/// that sums round and their order matters.
testing::CraftedRoutingPolicy blocked_policy(uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto weight = [&] {
        const uint64_t r = rng();
        if (r % 5 == 0) return 0.0f;
        // The top 24 bits fit a float exactly and give a value in [-0.5, 0.5), which is then
        // scaled by a power of two from 2^-6 to 2^6. No weight therefore exceeds 32 in magnitude,
        // far from overflowing any sum.
        return std::ldexp(static_cast<float>(r >> 40) * 0x1p-24f - 0.5f, static_cast<int>(r % 13) - 6);
    };
    testing::CraftedRoutingPolicy p;
    // Feature i belongs to candidate i / 8, whose 16 units start at i / 8 * 16. The division must
    // truncate first: feature 13 belongs to candidate 1 and feeds units 16 to 31.
    for (size_t i = 0; i < feature_count; ++i)
        for (size_t u = 0; u < units_per_candidate; ++u)
            p.w_in[i * hidden_width + i / max_lookahead_layers * units_per_candidate + u] = weight();
    for (float& b : p.b_in) b = weight();
    // Unit j feeds only the output of its own candidate, j / 16: unit 35 feeds output 2.
    for (size_t j = 0; j < hidden_width; ++j) p.w_out[j * max_candidates + j / units_per_candidate] = weight();
    for (float& b : p.b_out) b = weight();
    return p;
}

TEST(RoutingEnv, CandidateBlocksPickWhatTheWholeNetworkPicks) {
    std::mt19937_64 rng(3);
    for (uint64_t seed = 0; seed < 4; ++seed) {
        testing::CraftedRoutingPolicy p = blocked_policy(seed);
        if (seed % 2 == 1) {
            // Outputs within a few units in the last place of a common bias: only
            // the order of the additions tells the candidates apart.
            for (float& w : p.w_out) w *= 0x1p-22f;
            for (float& b : p.b_out) b = 1.0f;
        }
        const RoutingPolicy whole = p.view();
        const RoutingPolicy blocked = with_candidate_blocks(whole);
        // Without blocks both calls below would evaluate the whole network, and the comparison
        // would prove nothing.
        ASSERT_NE(blocked.blocks, nullptr);
        std::set<size_t> picked;
        for (int trial = 0; trial < 2000; ++trial) {
            SwapFeatures f;
            // Values from -2 to 2 give negative, zero and positive features, the three cases the
            // sign step distinguishes.
            for (float& x : f) x = static_cast<float>(static_cast<int>(rng() % 5) - 2);
            const size_t k = policy_action(whole, f);
            ASSERT_EQ(policy_action(blocked, f), k) << "seed " << seed << " trial " << trial;
            picked.insert(k);
        }
        // Guards against a policy that nearly always picks the same slot, where agreement would
        // come for free.
        EXPECT_GT(picked.size(), 2u) << "seed " << seed;
    }
}

TEST(RoutingEnv, CandidateBlocksOnlyWhereCandidatesDoNotMix) {
    struct Change {
        const char* what;
        std::function<void(testing::CraftedRoutingPolicy&)> apply;
        bool blocks;
    };
    // Feature 0 and unit 0 belong to candidate 0, while unit 16 is the first of candidate 1, so
    // the middle entries cross a block border. The last one stays inside candidate 0's block: its
    // shape is fine and only the size of the weight rules the blocks out.
    const std::vector<Change> changes{
        {"as built", [](auto&) {}, true},
        {"negative zero across candidates", [](auto& p) { p.w_in[0 * hidden_width + 16] = -0.0f; }, true},
        {"a feature feeding another candidate's unit", [](auto& p) { p.w_in[0 * hidden_width + 16] = 0.5f; }, false},
        {"a unit feeding another output", [](auto& p) { p.w_out[0 * max_candidates + 1] = 0.5f; }, false},
        {"sums that could overflow", [](auto& p) { p.w_in[0] = 1e38f; }, false},
    };
    for (const Change& c : changes) {
        testing::CraftedRoutingPolicy p = blocked_policy(7);
        c.apply(p);
        EXPECT_EQ(with_candidate_blocks(p.view()).blocks != nullptr, c.blocks) << c.what;
    }
}

TEST(RoutingEnv, EmbeddedPolicyHasTheRightShape) {
    const RoutingPolicy p = embedded_routing_policy();
    EXPECT_EQ(p.w_in.size(), 128u * 256u);
    EXPECT_EQ(p.w_out.size(), 256u * 16u);
}


// One device and circuit for the suite below. Both are functions, so they are built when the test
// runs rather than when it is registered, and the circuit can be sized to the device's qubit
// count.
struct LayerCase {
    std::string name;
    std::function<RoutingDevice()> device;
    std::function<std::vector<RoutingGate>(uint64_t n)> circuit;
    bool absorb;
    bool shares_qubits = false;  ///< some layer has two operations on a qubit
    friend void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }
};

class KeptLayers : public ::testing::TestWithParam<LayerCase> {};

/// A run's layers and their index, kept and updated from decision to decision,
/// against the layers built afresh from its front and an index built from
/// those alone, after every decision of the run.
TEST_P(KeptLayers, MatchAFreshBuildAfterEveryDecision) {
    const LayerCase& c = GetParam();
    const RoutingDevice d = c.device();
    const std::vector<RoutingGate> circuit = c.circuit(d.num_qubits);
    RoutingEnv env = env_for(d, circuit, c.absorb);
    std::mt19937_64 rng(circuit.size());
    execute_front(env);
    Layers fresh;
    std::vector<std::pair<NodeSlot, uint64_t>> undo;
    std::vector<uint64_t> cands;
    size_t decisions = 0, executing = 0, shared = 0;
    // Random picks can lead a run astray, so the number of decisions is bounded; the check on
    // env.remaining after the loop then shows that the run still made real progress.
    while (env.remaining > 0 && decisions < 20'000) {
        const Layers& kept = lookahead_layers(env);
        kahn_layers(env.input->successors, env.front, max_lookahead_layers, fresh, undo);
        ASSERT_EQ(kept, fresh) << "decision " << decisions;

        const size_t n = d.num_qubits;
        std::vector<LayerEntry> gates(n * max_lookahead_layers);
        std::vector<LayerEnd> ends(n * max_lookahead_layers);
        // An empty place names its own qubit and has a zero mask: entry 19 is qubit 2 in layer 3,
        // so other is 2 and keep is 0.
        for (size_t i = 0; i < ends.size(); ++i) ends[i] = {static_cast<uint32_t>(i / max_lookahead_layers), 0};
        bool one_per_qubit = true;
        for (size_t l = 0; l < fresh.size(); ++l)
            for (NodeSlot x : fresh[l]) {
                const RoutingGate& g = input_gate(env, x);
                for (uint64_t q : {g.q0, g.q1}) {
                    LayerEntry& e = gates[q * max_lookahead_layers + l];
                    // An operation with q0 equal to q1 reaches the same entry twice and must not
                    // count as two operations on that qubit.
                    if (e.slot == x) continue;
                    // A second operation on the same qubit and layer clears the flag and then
                    // overwrites the entry, so the last one in layer order stays. The
                    // environment's index has to agree even then.
                    one_per_qubit = one_per_qubit && e.slot == no_node;
                    e = {x, g.q0, g.q1};
                    ends[q * max_lookahead_layers + l] = {static_cast<uint32_t>(q == g.q0 ? g.q1 : g.q0), -1};
                }
            }
        ASSERT_EQ(env.one_per_qubit, one_per_qubit) << "decision " << decisions;
        shared += !one_per_qubit;
        for (size_t i = 0; i < gates.size(); ++i) {
            ASSERT_EQ(env.layer_gates[i].slot, gates[i].slot) << "entry " << i << ", decision " << decisions;
            ASSERT_EQ(env.layer_gates[i].q0, gates[i].q0) << "entry " << i;
            ASSERT_EQ(env.layer_gates[i].q1, gates[i].q1) << "entry " << i;
            ASSERT_EQ(env.layer_ends[i].other, ends[i].other) << "entry " << i << ", decision " << decisions;
            ASSERT_EQ(env.layer_ends[i].keep, ends[i].keep) << "entry " << i;
        }

        // Mostly the candidate that shortens the front most, sometimes any, so
        // that runs both progress and wander.
        candidate_swaps(env, kept, cands);
        ASSERT_FALSE(cands.empty());
        const SwapFeatures f = swap_features(env, kept, cands);
        size_t pick = rng() % cands.size();
        // Four times in five the scan moves from the random start to the largest layer 0 gain. The
        // comparison is strict, so a start that already ties for the best is kept: with gains 1,
        // 0, 1 a start at 2 stays, while a start at 1 moves to 0.
        if (rng() % 5 != 0)
            for (size_t k = 0; k < cands.size(); ++k)
                if (f[k * max_lookahead_layers] > f[pick * max_lookahead_layers]) pick = k;
        apply_swap(env, cands[pick]);
        executing += execute_front(env) > 0;
        ++decisions;
    }
    EXPECT_LT(env.remaining, circuit.size() / 2);
    // Only an execution changes the layers, so a run with few of them would hardly test the
    // update.
    EXPECT_GT(executing, 10u);
    if (c.shares_qubits) {
        EXPECT_GT(shared, 0u);
    }
}

// The name of each case becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptLayers,
    ::testing::Values(
        LayerCase{"line3_chain", [] { return line_device(3); },
                  [](uint64_t n) { return testing::random_cnots(n, 60, 1); }, false},
        LayerCase{"line8_mixed_absorb", [] { return line_device(8); },
                  [](uint64_t n) { return testing::mixed_circuit(n, 400, 2); }, true},
        LayerCase{"line8_sequenced_pairs", [] { return line_device(8); },
                  [](uint64_t n) { return testing::mixed_circuit(n, 400, 3, true); }, false, true},
        LayerCase{"grid5_cnots", [] { return testing::grid_device(5, 5); },
                  [](uint64_t n) { return testing::random_cnots(n, 1500, 4); }, false},
        LayerCase{"grid5_joins_on_pairs", [] { return testing::grid_device(5, 5); },
                  [](uint64_t n) { return testing::mixed_circuit(n, 800, 5, true); }, true, true},
        LayerCase{"heavy_hex127_cnots", testing::heavy_hex_127_device,
                  [](uint64_t n) { return testing::random_cnots(n, 1000, 6); }, false},
        LayerCase{"heavy_hex127_mixed", testing::heavy_hex_127_device,
                  [](uint64_t n) { return testing::mixed_circuit(n, 1500, 7); }, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kz
